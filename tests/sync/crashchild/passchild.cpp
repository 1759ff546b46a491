#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "support/httpstandin.h"
#include "support/loginstandin.h"
#include "support/syncbench.h"
#include "sync/syncmanager.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QHash>
#include <QSignalSpy>

#include <csignal>
#include <cstdio>
#include <cstdlib>

// Runs passes of one engine until a pass succeeds without changing
// anything, against the sync API stand-in named on the command line, with
// its data folder of its own:
//
//   tavo_passchild --api 127.0.0.1:PORT --root FOLDER --data FOLDER
//                  --user U --disk D --device DEV --rootid ID [--full]
//
// Exit code 0 once converged, 1 when passes kept failing, 2 on bad set-up.
// With TAVO_KILL_AT_STEP set to "POINT:NAME" (POINT one of looked, hashed,
// recorded, aside, marked, landed), the child kills itself (SIGKILL) the moment a guarded
// step on the file NAME reaches that point; with POINT answered, the moment
// the server answered the upload of NAME, before its row is written.
// It prints "passes N" and the last result code.

namespace {

bool signIn(LoginStandIn &login, const QString &user)
{
    HttpStandIn::trustTestAuthority();
    login.addAccount(user, QStringLiteral("child-password"));
    ConfigStore::instance()->setValue(QString::fromLatin1(ConfigKey::LoginServerUrl), login.origin());
    return TavoSession::instance()->login(user, QStringLiteral("child-password"), false);
}

} // namespace

int main(int argc, char *argv[])
{
    // The data folder must be fixed before any process-wide object exists.
    QString data;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--data") == 0)
            data = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (data.isEmpty())
        return 2;
    QDir().mkpath(data + QStringLiteral("/data"));
    QDir().mkpath(data + QStringLiteral("/config"));
    qputenv("XDG_DATA_HOME", (data + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (data + QStringLiteral("/config")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QCommandLineParser parser;
    for (const char *name : {"api", "root", "data", "user", "disk", "device", "rootid", "passes"})
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    parser.addOption(QCommandLineOption(QStringLiteral("full")));
    parser.process(app);

    const QString api = parser.value(QStringLiteral("api"));
    const QString root = parser.value(QStringLiteral("root"));
    const QString user = parser.value(QStringLiteral("user"));
    const QString disk = parser.value(QStringLiteral("disk"));
    const QString rootId = parser.value(QStringLiteral("rootid"));
    const bool full = parser.isSet(QStringLiteral("full"));
    const int maxPasses = parser.isSet(QStringLiteral("passes")) ? parser.value(QStringLiteral("passes")).toInt() : 8;

    // Kept for the session's keep-alive, and gone before the application
    // object: its server thread must not deliver events into a program
    // that is tearing down its application.
    LoginStandIn login;
    if (!signIn(login, user)) {
        std::fprintf(stderr, "passchild: sign-in failed\n");
        return 2;
    }
    pointSyncServersAt(api);

    SyncDatabase *db = SyncDatabase::instance();
    QString diskId, syncId, histId, status, path;
    if (!db->getDiskUser(user, diskId, syncId, histId, status, path)) {
        db->insertDiskUser(disk, user, parser.value(QStringLiteral("device")), root);
        SyncItem rootRow(QString(), true, QString(), rootId, QString(), 0, 0, QString(), 0,
                         QDateTime::currentDateTime(), QString(), QStringLiteral("/"));
        db->insertItem(disk, rootRow);
    }

    SyncManager engine;
    engine.protocol.timeoutMs = 60000;   // success paths: generous under load
    engine.historyCatchUpWaitMs = 0;
    engine.transferInactivityLimitMs = 60000;
    if (!engine.init()) {
        std::fprintf(stderr, "passchild: init failed with %d\n", engine.result.code);
        return 2;
    }
    engine.historyCatchUpWaitMs = 0;
    // TAVO_PLAIN_RENAMES: as on a file system without the no-replace
    // rename and without links.
    if (qEnvironmentVariableIsSet("TAVO_PLAIN_RENAMES")) {
        platform::ConfinedFolder::setNoReplaceRename(false);
        platform::ConfinedFolder::setHardLinks(false);
    }
    const QString killAt = qEnvironmentVariable("TAVO_KILL_AT_STEP");
    if (!killAt.isEmpty()) {
        const QHash<QString, SyncFolderFiles::StepPoint> points{
            {QStringLiteral("looked"), SyncFolderFiles::StepPoint::Looked},
            {QStringLiteral("hashed"), SyncFolderFiles::StepPoint::Hashed},
            {QStringLiteral("recorded"), SyncFolderFiles::StepPoint::Recorded},
            {QStringLiteral("aside"), SyncFolderFiles::StepPoint::Aside},
            {QStringLiteral("marked"), SyncFolderFiles::StepPoint::Marked},
            {QStringLiteral("landed"), SyncFolderFiles::StepPoint::Landed}};
        const QString pointName = killAt.section(QLatin1Char(':'), 0, 0);
        const QString name = QLatin1Char('/') + killAt.section(QLatin1Char(':'), 1);
        if (pointName == QLatin1String("answered")) {
            engine.uploadAnsweredHook = [name](const QString &path) {
                if (path.endsWith(name))
                    std::raise(SIGKILL);
            };
        } else if (!points.contains(pointName)) {
            std::fprintf(stderr, "passchild: no step point %s\n", qPrintable(pointName));
            return 2;
        } else {
            const SyncFolderFiles::StepPoint at = points.value(pointName);
            engine.files.stepHook = [at, name](SyncFolderFiles::StepPoint point, const QString &path) {
                if (point == at && path.endsWith(name))
                    std::raise(SIGKILL);
            };
        }
    }
    for (int pass = 1; pass <= maxPasses; ++pass) {
        QSignalSpy modified(&engine, &SyncManager::modified);
        const bool ok = engine.sync(full, true, true);
        if (ok && modified.isEmpty()) {
            std::printf("passes %d code %d\n", pass, engine.result.code);
            return 0;
        }
    }
    std::printf("passes %d code %d\n", maxPasses, engine.result.code);
    return 1;
}
