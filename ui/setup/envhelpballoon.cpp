#include "ui/setup/envhelpballoon.h"

#include <QBitmap>
#include <QEvent>
#include <QPixmap>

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

bool EnvHelpBalloon::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_icon) {
        if (event->type() == QEvent::Enter) {
            // The balloon's tip points at the icon from above.
            m_popup.setGeometry(QRect(m_icon->mapToGlobal(QPoint(-26, -56)), QSize(209, 56)));
            m_popup.show();
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::MouseButtonPress) {
            m_popup.hide();
        }
    }
    return QObject::eventFilter(watched, event);
}
