/*
 * Draws the button from its own pixmaps instead of the style. A filter the button installs on
 * itself catches hover enter and leave and switches currentPixmap, and painting shows the pressed
 * image while the button is down.
 */
#include "common/systembutton.h"

#include <QEvent>
#include <QPainter>

SystemButton::SystemButton(QWidget *parent)
    : QPushButton(parent)
{
    // Without WA_Hover the widget gets no HoverEnter or HoverLeave events, so the image would
    // never switch.
    setAttribute(Qt::WA_Hover);
    installEventFilter(this);
}

void SystemButton::setImages(const QString &normal, const QString &hover, const QString &pressed)
{
    normalPixmap.load(normal);
    hoverPixmap.load(hover);
    pressedPixmap.load(pressed);
    currentPixmap = &normalPixmap;
    update();
}

bool SystemButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this) {
        if (event->type() == QEvent::HoverEnter) {
            currentPixmap = &hoverPixmap;
            update();
        } else if (event->type() == QEvent::HoverLeave) {
            currentPixmap = &normalPixmap;
            update();
        }
    }
    return QPushButton::eventFilter(watched, event);
}

void SystemButton::paintEvent(QPaintEvent *)
{
    const QPixmap &image = isDown() ? pressedPixmap : *currentPixmap;
    QPainter painter(this);
    if (image.isNull())
        painter.fillRect(rect(), palette().button());
    else
        painter.drawPixmap(0, 0, image);
}
