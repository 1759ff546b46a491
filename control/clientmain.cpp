/*
 * Runs the client's start-up. It sets up logging, the application, crash reporting and the lower
 * layers' hooks. Then it either answers an uninstaller request and exits, forwards the command
 * line to a first instance that already holds the data folder's lock, or becomes the first
 * instance itself. As the first instance it publishes its command socket and starts the forwarding
 * thread with received lists held back. It then builds the main window and the start-up
 * controller, and releases the held lists only once the event loop runs, so a forwarded "-close"
 * can end it.
 */
#include "control/clientmain.h"

#include "common/shellintegration.h"
#include "common/utility.h"
#include "control/breakpadqt.h"
#include "control/clienthooks.h"
#include "control/invokethread.h"
#include "control/loghandler.h"
#include "control/syncstartup.h"
#include "platform/runtimefolder.h"
#include "platform/singleinstance.h"
#include "service/ostralog.h"
#include "service/tavosession.h"
#include "store/configstore.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSessionManager>

#include <cstdio>

namespace {

// Callers compare the returned text exactly: "UseProxy" must be "true" in lower case to count.
QString setting(const char *key)
{
    return ConfigStore::instance()->value(QString::fromLatin1(key));
}

// A whole-word match that ignores letter case: "-CLOSE" matches "-close", but "-closed" does not.
bool isWord(const QString &argument, const char *word)
{
    return argument.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

} // namespace

QIcon clientWindowIcon()
{
    // Every size is added to one icon, so Qt can pick the image nearest to the size a window asks
    // for.
    static const char *const files[] = {
        ":/image/res/TavoCloud_8_16.png",  ":/image/res/TavoCloud_8_32.png",
        ":/image/res/TavoCloud_8_48.png",  ":/image/res/TavoCloud_32_16.png",
        ":/image/res/TavoCloud_32_32.png", ":/image/res/TavoCloud_32_48.png",
        ":/image/res/TavoCloud_32_64.png", ":/image/res/TavoCloud_32_256.png"};
    QIcon icon;
    for (const char *file : files)
        icon.addFile(QString::fromLatin1(file));
    return icon;
}

QString crashReporterPath()
{
    const QString folder = QCoreApplication::applicationDirPath();
    const QString beside = folder + QStringLiteral("/Crashwick");
    // A reporter beside the program wins. The build-tree location is used only if that file
    // exists, and the path beside the program is returned even when neither exists.
    if (QFileInfo(beside).isFile())
        return beside;
    const QString built = QDir::cleanPath(folder + QStringLiteral("/../crashreporter/Crashwick"));
    return QFileInfo(built).isFile() ? built : beside;
}

void setUpCrashHook()
{
    BreakpadQt *hook = BreakpadQt::instance();
    hook->setDumpPath(appDataPath());
    hook->setReporter(crashReporterPath());
    hook->setProductName(QStringLiteral("TavoCloud"));
    hook->setProductVersion(QString::fromLatin1(kProgramVersion));
    hook->setServerUrl(setting(ConfigKey::CrashServerUrl));
}

int runUninstallQuestion(const ClientWindows &windows)
{
    // A "SyncState" of exactly "false" means the client is not set up, so no question is asked.
    if (setting("SyncState") == QLatin1String("false"))
        return 3;
    if (!windows.confirmUninstall) {
        qWarning("main: no uninstall confirmation to show; taken as refused");
        return 0;
    }
    return windows.confirmUninstall() ? 2 : 0;
}

int runRemoval(const QStringList &arguments, int index)
{
    OstraLog::instance()->sendClick(QStringLiteral("remove"), QStringLiteral("remove"), true);
    if (setting("SyncState") == QLatin1String("false"))
        return 0;
    // clear is false only when the very next argument is exactly "0": "-remove 0" keeps it off,
    // while "-remove" or "-remove 1" turns it on.
    const bool clear = !(index + 1 < arguments.size() && arguments.at(index + 1) == QLatin1String("0"));

    TavoSession *session = TavoSession::instance();
    QString id, password;
    // The unsync runs only after a successful login with the stored credential; a missing
    // credential gives 1 and a failed login gives 2.
    if (!session->loadLoginCredential(id, password))
        return 1;
    const bool loggedIn = session->login(id, password, setting("IPSecurity") == QLatin1String("true"));
    // Overwrites this password string's characters once login has used them.
    password.fill(QLatin1Char('\0'));
    if (!loggedIn)
        return 2;
    // A local controller that exists only for this unsync and is gone when the function returns.
    SyncStartup startup;
    startup.unsync(clear);
    return 0;
}

bool handleUninstallerArguments(const QStringList &arguments, const ClientWindows &windows, int &exitCode)
{
    // Scans left to right and stops at the first "-unsync" or "-remove", so "-remove -unsync" runs
    // only the removal; each argument up to the match is logged.
    for (int i = 0; i < arguments.size(); ++i) {
        qDebug("argv[%d] is [%s]", i, arguments.at(i).toUtf8().constData());
        if (isWord(arguments.at(i), "-unsync")) {
            exitCode = runUninstallQuestion(windows);
            return true;
        }
        if (isWord(arguments.at(i), "-remove")) {
            exitCode = runRemoval(arguments, i);
            return true;
        }
    }
    return false;
}

void recordFirstRun()
{
    ConfigStore *config = ConfigStore::instance();
    // Only a "FirstRun" value of exactly "false" goes on. Setting it to "true" afterwards keeps
    // the install event from being sent again.
    if (config->value(QStringLiteral("FirstRun")) != QLatin1String("false"))
        return;
    OstraLog::instance()->sendClick(QStringLiteral("install"), QStringLiteral("total"), false);
    config->setValue(QStringLiteral("FirstRun"), QStringLiteral("true"));
    config->setValue(QStringLiteral("AppPath"), QCoreApplication::applicationFilePath());
    config->save();
}

bool forwardToFirstInstance(InvokeThread &invoke, const platform::SingleInstanceLock &lock,
                            const QStringList &arguments)
{
    // The first instance publishes its socket right after taking the lock;
    // it may have only just taken it.
    QString address = lock.holderAddress();
    // Polls every 50 ms until the holder's address appears or connectWaitMs runs out; with the
    // default of 5000 that is about 100 tries.
    QDeadlineTimer deadline(invoke.connectWaitMs);
    while (address.isEmpty() && !deadline.hasExpired()) {
        QThread::msleep(50);
        address = lock.holderAddress();
    }
    // Its runtime folder may be another than ours (it was started from
    // another environment); a socket in a private folder of this user is
    // the first instance's.
    const bool reachable = !address.isEmpty() && platform::isOwnPrivateFolder(QFileInfo(address).absolutePath());
    // A start with no arguments sends "-dual", which the first instance turns into its duplicate
    // notice.
    const QStringList list = arguments.isEmpty() ? QStringList{QStringLiteral("-dual")} : arguments;
    if (reachable && invoke.send(list, address))
        return true;
    qWarning("main: the running instance took no command line");
    std::fprintf(stderr, "TavoCloud: a client already runs for this data folder (%s); it did not take this command line\n",
                 qUtf8Printable(QDir::toNativeSeparators(appDataPath())));
    return false;
}

bool hasCloseArgument(const QStringList &arguments)
{
    bool close = false;
    // Does not stop at the first match, so every argument is still logged.
    for (int i = 0; i < arguments.size(); ++i) {
        qDebug("args[%d] is [%s]", i, arguments.at(i).toUtf8().constData());
        close = close || isWord(arguments.at(i), "-close");
    }
    return close;
}

int clientMain(int argc, char **argv, const ClientWindows &windows)
{
    installLogHandler();
    QApplication app(argc, argv);
    // Where the local sockets go when the user's runtime folder cannot be
    // used: the data folder is the user's alone.
    platform::setRuntimeFallbackParent(appDataPath());
    setLogLevel(logLevelFromSetting(setting("LogLevel")));
    // Closing the last window leaves the client running; it ends through a quit, such as a
    // forwarded "-close".
    QApplication::setQuitOnLastWindowClosed(false);
    qWarning("main start");
    setUpCrashHook();

    // The lower layers' hooks, the proxy settings' reader among them.
    ClientHooks hooks;
    // Applied only after hooks exists, because its constructor installs the reader this call uses.
    if (setting("UseProxy") == QLatin1String("true"))
        applyProxySettings(false);
    QApplication::setWindowIcon(clientWindowIcon());

    QStringList arguments = QCoreApplication::arguments();
    // Drops the program's own path, so only the user's arguments remain.
    if (!arguments.isEmpty())
        arguments.removeFirst();
    InvokeThread invoke;

    int exitCode = 0;
    // Uninstaller requests are answered before the instance lock is taken, so they run even while
    // another instance holds it.
    if (handleUninstallerArguments(arguments, windows, exitCode))
        return exitCode;
    recordFirstRun();

    // The lock lives in the data folder, which every environment of this
    // user shares; the sockets stay in the runtime folder.
    platform::SingleInstanceLock instanceLock(platform::SingleInstanceLock::lockFileIn(appDataPath()));
    const platform::SingleInstanceLock::Result lock = instanceLock.tryAcquire();
    if (lock == platform::SingleInstanceLock::Result::Failed) {
        // Not "another instance runs": without the lock nothing is known.
        qCritical("main: no instance lock in the data folder");
        std::fprintf(stderr, "TavoCloud: cannot start: no instance lock in the data folder %s\n",
                     qUtf8Printable(QDir::toNativeSeparators(appDataPath())));
        return 1;
    }
    if (lock == platform::SingleInstanceLock::Result::HeldElsewhere) {
        // The forwarding result is only logged: a later start returns 0 whether or not the first
        // instance took the list.
        forwardToFirstInstance(invoke, instanceLock, arguments);
        return 0;
    }
    // Published right after the lock is taken, since later starts poll for this address in
    // forwardToFirstInstance.
    instanceLock.publishAddress(InvokeThread::socketPath());
    // A "-close" given to the first instance itself has nothing to close, so it returns before any
    // controller is built.
    if (hasCloseArgument(arguments))
        return 0;

    // Declared after hooks, so it is destroyed first, as ClientHooks requires.
    SyncStartup startup;
    hooks.attach(&startup);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &startup, &SyncStartup::commitData);
    QObject::connect(&invoke, &InvokeThread::quitRequested, &app, &QCoreApplication::quit);
    // Lists forwarded while the start-up below runs its own waits are kept
    // until the event loop runs, where a "-close" can end it.
    invoke.holdWords();
    // Started only after holdWords, so no list the reader receives is handled before the event
    // loop runs.
    invoke.start(QThread::InheritPriority);

    std::unique_ptr<QObject> mainWindow;
    if (windows.createMainWindow)
        mainWindow = windows.createMainWindow(invoke, startup);

    startup.start(true);
    // When the update check has started the updater, the client returns without running its event
    // loop.
    if (startup.updateChecker.updaterStarted)
        return 0;

    qDebug("main eventloop starting");
    // Queued, so it runs from inside exec() once the event loop is up, and handles the held lists
    // oldest first.
    QMetaObject::invokeMethod(&invoke, &InvokeThread::releaseHeldWords, Qt::QueuedConnection);
    const int result = QApplication::exec();
    // Cookies are saved once the event loop has ended, and the main window is destroyed before the
    // controller and the hooks.
    OstraLog::instance()->saveCookies();
    qDebug("main end");
    mainWindow.reset();
    return result;
}
