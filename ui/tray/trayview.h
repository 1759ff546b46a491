#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class QMenu;

// What the tray controller shows in the notification area: an icon, a
// tooltip and a context menu, and the clicks that come back. The client uses
// SystemTrayView (a QSystemTrayIcon, a StatusNotifierItem on current
// desktops); tests use a view that records what it was given, so the tray
// runs offscreen without a tray host.
class TrayView : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setIcon(const QIcon &icon) = 0;
    virtual void setToolTip(const QString &text) = 0;
    virtual QString toolTip() const = 0;
    // The menu stays the caller's.
    virtual void setContextMenu(QMenu *menu) = 0;
    virtual void setVisible(bool visible) = 0;
    // Whether the desktop has a notification area to show the icon in.
    virtual bool hostAvailable() const { return true; }

Q_SIGNALS:
    void activated(QSystemTrayIcon::ActivationReason reason);
    // The tooltip changed; a window standing in for a missing notification
    // area shows the same words.
    void toolTipChanged(const QString &text);
};

// The tray view of the running client.
class SystemTrayView : public TrayView
{
    Q_OBJECT
public:
    explicit SystemTrayView(QObject *parent = nullptr);
    ~SystemTrayView() override;

    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &text) override;
    QString toolTip() const override;
    void setContextMenu(QMenu *menu) override;
    void setVisible(bool visible) override;
    bool hostAvailable() const override;

    QSystemTrayIcon *trayIcon() { return &m_trayIcon; }

private:
    QSystemTrayIcon m_trayIcon;
};
