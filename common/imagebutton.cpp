/*
 * Draws a push button from three loaded images and tracks hovering itself. The button filters its
 * own events, switching currentPixmap between the normal and hover images and repainting.
 * paintEvent draws the pressed image whenever the button is down. place() sets the text origin
 * that paintEvent uses.
 */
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
    // Without this attribute the widget gets no HoverEnter or HoverLeave events, and the hover
    // image never shows.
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

void ImageButton::place(QWidget *parent, const QString &name, const QRect &geometry,
                        const QString &label, const QString &textColor)
{
    setParent(parent);
    setObjectName(name);
    setGeometry(geometry);
    setText(label);
    setStyleSheet(QStringLiteral("font: 12px \"돋움\"; font-weight:600; color:%1;").arg(textColor));
    textX = 10;
    textBottomInset = 8;
}

void ImageButton::paintEvent(QPaintEvent *)
{
    const QPixmap &image = isDown() ? pressedPixmap : *currentPixmap;
    QPainter painter(this);
    // An image that failed to load is a null pixmap, so the palette's button colour fills the
    // rectangle instead.
    if (image.isNull())
        painter.fillRect(rect(), palette().button());
    else
        painter.drawPixmap(0, 0, image);
    painter.setPen(palette().windowText().color());
    painter.drawText(QPoint(textX, image.height() - textBottomInset), text());
}
