/*
 * Shows the tray through a QSystemTrayIcon it owns: each TrayView call passes straight to that
 * icon, its activation clicks come out as activated, and setToolTip also announces the new words
 * through toolTipChanged.
 */
#include "ui/tray/trayview.h"

#include <QMenu>

SystemTrayView::SystemTrayView(QObject *parent)
    : TrayView(parent)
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
