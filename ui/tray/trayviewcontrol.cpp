/*
 * Carries the tray's calls to the client's SyncStartup and its signals back out. The constructor
 * joins each start-up signal to the same-named TrayViewControl signal, and each command forwards
 * to the controller when one is still there. m_startup is a QPointer, so once the controller is
 * gone the commands do nothing, state() reports the start-up's not-set-up state and runUpdater()
 * returns false. The two wizard calls go through the startupUi hooks instead and log a warning
 * when no hook is set.
 */
#include "ui/tray/trayviewcontrol.h"

#include "control/startupui.h"
#include "control/syncstartup.h"

SyncStartupTrayControl::SyncStartupTrayControl(SyncStartup *startup, QObject *parent)
    : TrayViewControl(parent)
    , m_startup(startup)
{
    // Signal to signal, direct: whoever connects to this object chooses its
    // own connection type (the tray takes syncNotify queued).
    connect(startup, &SyncStartup::syncStateChanged, this, &TrayViewControl::syncStateChanged);
    connect(startup, &SyncStartup::syncResult, this, &TrayViewControl::syncResult);
    connect(startup, &SyncStartup::syncNotify, this, &TrayViewControl::syncNotify);
    connect(startup, &SyncStartup::updateRequest, this, &TrayViewControl::updateRequest);
    connect(startup, &SyncStartup::authRequest, this, &TrayViewControl::authRequest);
    connect(startup, &SyncStartup::unsyncRequest, this, &TrayViewControl::unsyncRequest);
    connect(startup, &SyncStartup::serviceUnavailable, this, &TrayViewControl::serviceUnavailable);
    connect(startup, &SyncStartup::reset, this, &TrayViewControl::reset);
    connect(startup, &SyncStartup::progress, this, &TrayViewControl::progress);
    connect(startup, &SyncStartup::showNotification, this, &TrayViewControl::showNotification);
    connect(startup, &SyncStartup::checkProxyInfo, this, &TrayViewControl::checkProxyInfo);
    connect(startup, &SyncStartup::dbDamaged, this, &TrayViewControl::dbDamaged);
    connect(startup, &SyncStartup::showCustomToast, this, &TrayViewControl::showCustomToast);
    connect(startup, &SyncStartup::showSyncSelect, this, &TrayViewControl::showSyncSelect);
    connect(startup, &SyncStartup::syncSelectWithdrawn, this, &TrayViewControl::syncSelectWithdrawn);
}

int SyncStartupTrayControl::state() const
{
    return m_startup ? m_startup->state() : StartupState::NotSetUp;
}

void SyncStartupTrayControl::start(bool checkUpdate)
{
    if (m_startup)
        m_startup->start(checkUpdate);
}

void SyncStartupTrayControl::stop(bool refreshIcons)
{
    if (m_startup)
        m_startup->stop(refreshIcons);
}

void SyncStartupTrayControl::pause()
{
    if (m_startup)
        m_startup->pause();
}

void SyncStartupTrayControl::waitForNetwork()
{
    if (m_startup)
        m_startup->waitForNetwork();
}

void SyncStartupTrayControl::setState(int state)
{
    if (m_startup)
        m_startup->setState(state);
}

void SyncStartupTrayControl::unsync(bool clearLocalFolder)
{
    if (m_startup)
        m_startup->unsync(clearLocalFolder);
}

void SyncStartupTrayControl::requestFullSync()
{
    if (m_startup)
        m_startup->requestFullSync();
}

bool SyncStartupTrayControl::runUpdater()
{
    // True only when the controller exists and its update checker starts the updater.
    return m_startup && m_startup->updateChecker.runUpdater();
}

void SyncStartupTrayControl::syncToServer()
{
    if (m_startup)
        m_startup->onSyncToServer();
}

void SyncStartupTrayControl::syncFromServer()
{
    if (m_startup)
        m_startup->onSyncFromServer();
}

void SyncStartupTrayControl::showWizard()
{
    // The hook is tested before the call; without one the request is only logged.
    if (startupUi().showWizard)
        startupUi().showWizard();
    else
        qWarning("tray: no wizard to show");
}

void SyncStartupTrayControl::showAuth(const QString &userId)
{
    // Same pattern for a renewed sign-in: userId goes to the hook, and a missing hook is only
    // logged.
    if (startupUi().showAuth)
        startupUi().showAuth(userId);
    else
        qWarning("tray: no wizard to show");
}
