#include "ui/tray/trayview.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QMenu>
#include <QScreen>
#include <QWidget>

#include <cstdint>

// The icon of an X tray host (XEmbed) is a window of this program, and the
// toolkit drops the clicks on it while one of the client's application-modal
// windows is open, so the menu would not open at all then. The client's
// windows must not lock the user out of the tray (the menu's "환경설정"
// closes an open unsync popup first), so a right click on the icon's window
// opens the menu here while such a window blocks it. Other tray hosts (a
// StatusNotifierItem over D-Bus) show the menu themselves.
class SystemTrayView::BlockedClicks : public QAbstractNativeEventFilter
{
public:
    explicit BlockedClicks(SystemTrayView *view)
        : view(view)
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~BlockedClicks() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t" || !message)
            return false;
        const auto *press = static_cast<const ButtonPress *>(message);
        if ((press->responseType & 0x7f) != kButtonPress || press->button != kRightButton)
            return false;
        if (!QGuiApplication::modalWindow() || !view->m_menu || view->m_menu->isVisible())
            return false;
        if (!isTrayIconWindow(press->event))
            return false;
        // The event's root coordinates are the screen's pixels.
        qreal ratio = 1;
        if (QScreen *screen = QGuiApplication::primaryScreen())
            ratio = screen->devicePixelRatio();
        view->m_menu->popup(QPoint(qRound(press->rootX / ratio), qRound(press->rootY / ratio)));
        return false;
    }

private:
    // The X protocol's button press event, as the X connection hands it on
    // (the wire layout, 32 bytes).
    struct ButtonPress
    {
        std::uint8_t responseType;
        std::uint8_t button;
        std::uint16_t sequence;
        std::uint32_t time;
        std::uint32_t root;
        std::uint32_t event;
        std::uint32_t child;
        std::int16_t rootX;
        std::int16_t rootY;
        std::int16_t eventX;
        std::int16_t eventY;
        std::uint16_t state;
        std::uint8_t sameScreen;
        std::uint8_t pad;
    };
    static constexpr std::uint8_t kButtonPress = 4;
    static constexpr std::uint8_t kRightButton = 3;

    // The toolkit's own window that carries the icon in an X tray host.
    static bool isTrayIconWindow(std::uint32_t window)
    {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *widget : windows) {
            if (widget->internalWinId() == window
                && widget->objectName() == QLatin1String("QSystemTrayIconSys"))
                return true;
        }
        return false;
    }

    SystemTrayView *view;
};

SystemTrayView::SystemTrayView(QObject *parent)
    : TrayView(parent)
    , m_blockedClicks(new BlockedClicks(this))
{
    connect(&m_trayIcon, &QSystemTrayIcon::activated, this, &TrayView::activated);
}

// The icon leaves the notification area with m_trayIcon.
SystemTrayView::~SystemTrayView() = default;

void SystemTrayView::setIcon(const QIcon &icon)
{
    m_trayIcon.setIcon(icon);
}

void SystemTrayView::setToolTip(const QString &text)
{
    m_trayIcon.setToolTip(text);
    Q_EMIT toolTipChanged(text);
}

QString SystemTrayView::toolTip() const
{
    return m_trayIcon.toolTip();
}

void SystemTrayView::setContextMenu(QMenu *menu)
{
    m_menu = menu;
    m_trayIcon.setContextMenu(menu);
}

void SystemTrayView::setVisible(bool visible)
{
    m_trayIcon.setVisible(visible);
}

bool SystemTrayView::hostAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}
