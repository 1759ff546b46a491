#include "common/imagebutton.h"

#include <QEvent>
#include <QPainter>

ImageButton::ImageButton(const QString &normal, const QString &hover, const QString &pressed,
                         QWidget *parent)
    : QPushButton(parent)
{
    normalPixmap.load(normal);
    hoverPixmap.load(hover);
    pressedPixmap.load(pressed);
    setAttribute(Qt::WA_Hover);
    installEventFilter(this);
}

bool ImageButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this) {
        if (event->type() == QEvent::HoverEnter) {
            currentPixmap = &hoverPixmap;
            setCursor(Qt::PointingHandCursor);
            update();
        } else if (event->type() == QEvent::HoverLeave) {
            currentPixmap = &normalPixmap;
            unsetCursor();
            update();
        }
    }
    return QPushButton::eventFilter(watched, event);
}

void ImageButton::paintEvent(QPaintEvent *)
{
    const QPixmap &image = isDown() ? pressedPixmap : *currentPixmap;
    QPainter painter(this);
    if (image.isNull())
        painter.fillRect(rect(), palette().button());
    else
        painter.drawPixmap(0, 0, image);
    painter.setPen(palette().windowText().color());
    painter.drawText(QPoint(textX, image.height() - textBottomInset), text());
}
