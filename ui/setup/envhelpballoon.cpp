/*
 * Shows a masked picture as a tooltip window above a help icon while the pointer is over the icon.
 * The constructor loads the picture, masks it to its drawn shape and installs itself as the icon's
 * event filter. On Enter, eventFilter places the balloon through placeAboveIcon and shows it; on
 * Leave or a press it hides it. The place is worked out again on each Enter, so the balloon
 * follows the window if it has moved.
 */
#include "ui/setup/envhelpballoon.h"

#include <QBitmap>
#include <QEvent>
#include <QPixmap>
#include <QStyle>

EnvHelpBalloon::EnvHelpBalloon(QLabel *icon)
    : m_icon(icon)
{
    const QPixmap balloon(QStringLiteral(":/image/res/layer_noti.png"));
    m_popup.setPixmap(balloon);
    if (!balloon.isNull())
        m_popup.setMask(balloon.mask());
    m_popup.setWindowFlags(Qt::ToolTip);
    icon->installEventFilter(this);
}

QRect EnvHelpBalloon::placeAboveIcon() const
{
    // Falls back to 209×56 when the picture is missing.
    const QSize size = m_popup.pixmap().isNull() ? QSize(209, 56) : m_popup.pixmap().size();
    // The tip points at the middle of the icon's picture from just above it.
    const QSize mark = m_icon->pixmap().isNull() ? QSize(0, 0) : m_icon->pixmap().size();
    const QRect image = QStyle::alignedRect(m_icon->layoutDirection(), m_icon->alignment(), mark,
                                            m_icon->contentsRect());
    const QPoint tip = m_icon->mapToGlobal(QPoint(image.center().x(), image.top() - 1));
    // Shifts the balloon so kTailTip lands on the tip. A tip at (500, 300) puts the top-left
    // corner at (360, 245).
    QRect place(tip - kTailTip, size);

    // Inside the window, should a page put its icon near the edge.
    const QWidget *window = m_icon->window();
    const QRect inside(window->mapToGlobal(QPoint(0, 0)), window->size());
    // The right edge is clamped before the left, so a balloon wider than the window ends up flush
    // with its left edge. The bottom is not clamped.
    if (place.right() > inside.right())
        place.moveRight(inside.right());
    if (place.left() < inside.left())
        place.moveLeft(inside.left());
    if (place.top() < inside.top())
        place.moveTop(inside.top());
    return place;
}

bool EnvHelpBalloon::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_icon) {
        if (event->type() == QEvent::Enter) {
            m_popup.setGeometry(placeAboveIcon());
            m_popup.show();
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::MouseButtonPress) {
            m_popup.hide();
        }
    }
    // The filter never consumes an event, so the icon still gets every one.
    return QObject::eventFilter(watched, event);
}
