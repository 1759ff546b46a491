/*
 * Wires the lower layers' process-wide hooks to the higher layers in the constructor and removes
 * them in the destructor: database click-log events go to the click log, proxy settings are read
 * from the settings store, shell changes go to the owned notification thread, and each new sync
 * engine's progress goes to the start-up controller.
 */
#include "control/clienthooks.h"

#include "common/shellintegration.h"
#include "control/shellnotifythread.h"
#include "control/syncstartup.h"
#include "service/ostralog.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "sync/syncmanager.h"

ClientHooks::ClientHooks()
    : notifier(std::make_unique<ShellNotifyThread>())
{
    SyncDatabase::setClickEventHook([](const QString &tag, const QString &value, const QString &nilId) {
        sendClickLogEvent(tag, value, nilId);
    });
    setProxySettingReader([](const QString &key) { return ConfigStore::instance()->value(key); });
    TavoSession::installProxyPasswordReader();
    ShellNotifyThread *thread = notifier.get();
    // The hook keeps a raw pointer to the thread, so it must be cleared before notifier is
    // destroyed.
    setShellChangeHook([thread](const QString &path) { thread->addPath(path); });
    // Runs on the sync thread as each engine is made; the controller lives
    // on the GUI thread, so the progress reaches it queued.
    SyncManager::setCreatedHook([](SyncManager &engine) {
        // The controller is looked up as each engine is made; when none exists then, that engine's
        // progress is connected to nothing.
        if (SyncStartup *startup = SyncStartup::instance)
            QObject::connect(&engine, &SyncManager::progress, startup, &SyncStartup::onProgress,
                             Qt::QueuedConnection);
    });
}

ClientHooks::~ClientHooks()
{
    // Both hooks are cleared before the thread stops, so no engine or shell change reaches a
    // thread that is stopping or gone.
    SyncManager::setCreatedHook({});
    setShellChangeHook({});
    notifier->stop();
}

void ClientHooks::attach(SyncStartup *startup)
{
    if (startup)
        startup->setShellNotifier(notifier.get());
}
