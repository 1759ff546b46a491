// Whole sync passes of the engine for bench/run, each side in a process of
// its own so that /usr/bin/time sees the client's work alone.
//
//   tavo_bench_pass serve [--mirror DIR [--manifest FILE]]
//       A sync API and file server stand-in on 127.0.0.1. With --mirror it
//       starts out holding DIR's tree (folders, files and their content) as
//       synced items without history, and --manifest writes one line per
//       item, "D|F ID PARENTID REVISION SHA1 SIZE /PATH", for seed. Prints
//       "HOST:PORT ROOTID DISKID HISTID", then serves until its standard
//       input ends; then it prints every file it holds as "SHA1  ./PATH"
//       (sha1sum's form, the digest of the content it really holds, sorted
//       by path) and exits. With --remove-files, once that first line is
//       out, every file is removed as another device would remove it (one
//       history entry each): a client seeded with HISTID then finds them
//       all deleted on the server.
//
//       With --cut-downloads-at P, the first download of each file is cut
//       (the connection closed) after P % of its body, and every later one
//       is served as usual; at the end the standard error tells the bytes
//       of the file bodies sent after the cuts: "serve: after the cut N of
//       S bytes" (S the size of the files cut).
//
//   tavo_bench_pass seed --api HOST:PORT --rootid ID --disk D --root DIR
//                        --data DIR --manifest FILE --histid H
//       Registers the account with DIR as its sync folder and writes a
//       database row for every item of the manifest, with the local file's
//       time, as a finished pass would have left them; the history id
//       becomes H. Then DIR and the server are in sync.
//
//   tavo_bench_pass sync --api HOST:PORT --rootid ID --disk D --root DIR
//                        --data DIR [--nowait] [--passes N]
//       Signs in, registers the account (once), initialises the engine and
//       runs passes until one succeeds without changing anything. With
//       --nowait the engine's own waits are zero: the hasher's pauses and
//       the wait before the catch-up with the server's history. Prints
//       "seconds=S passes=N first=S changed=0|1 code=C": S is the time of
//       the passes alone (sign-in and start-up left out), first the time of
//       the first pass, changed whether the first pass changed anything.
//       Exit status 0 once in sync, 1 when the passes did not get there,
//       2 on a failed set-up.
//
// Every program keeps its settings and database in the data folder given
// (XDG homes below it), so runs never share state.

#include "common/utility.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "support/httpstandin.h"
#include "support/loginstandin.h"
#include "support/syncapistandin.h"
#include "support/syncbench.h"
#include "sync/syncmanager.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QMetaObject>
#include <QMutex>
#include <QSet>
#include <QSignalSpy>
#include <QTextStream>
#include <QUrl>

#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <functional>
#include <thread>

namespace {

const QString kUser = QStringLiteral("benchuser");
const QString kPassword = QStringLiteral("bench-password");
const QString kDevice = QStringLiteral("BENCHPC");

QString sha1Hex(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
}

// ---- serve -----------------------------------------------------------------

// Ids of mirrored items: numbers far above the stand-in's own counter.
qint64 mirrorId = 900000000;

void mirrorFolder(SyncApiStandIn &api, const QString &dir, const QString &folderId, const QString &relPath,
                  QTextStream *manifest)
{
    QDir listing(dir);
    const QFileInfoList entries = listing.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                                        QDir::Name);
    for (const QFileInfo &entry : entries) {
        SyncApiStandIn::Item item;
        item.id = QString::number(++mirrorId);
        item.parentId = folderId;
        item.name = entry.fileName();
        item.isDir = entry.isDir();
        item.revision = QStringLiteral("1");
        item.modified = entry.lastModified();
        const QString path = relPath + QLatin1Char('/') + item.name;
        if (!item.isDir) {
            QFile file(entry.filePath());
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "serve: cannot read %s\n", qPrintable(entry.filePath()));
                std::exit(2);
            }
            item.content = file.readAll();
            item.bytes = item.content.size();
            item.hash = sha1Hex(item.content);
        }
        api.setItem(item);
        if (manifest) {
            *manifest << (item.isDir ? "D " : "F ") << item.id << ' ' << folderId << ' ' << item.revision << ' '
                      << (item.isDir ? QStringLiteral("-") : item.hash) << ' ' << item.bytes << ' ' << path << '\n';
        }
        if (item.isDir)
            mirrorFolder(api, entry.filePath(), item.id, path, manifest);
    }
}

// Downloads cut once per file, and what the file server sends after.
class CutDownloads
{
public:
    std::optional<StandInReply> answer(SyncApiStandIn &api, const StandInRequest &request, int percent)
    {
        // /file/d/<folder>/<file>/ or, continued, /file/d/<folder>/<file>/<revision>/
        const QStringList segments = request.path.mid(8).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (segments.size() < 2 || !api.hasItem(segments.at(1)))
            return std::nullopt;
        const SyncApiStandIn::Item item = api.item(segments.at(1));
        const qint64 size = item.content.size();
        QMutexLocker locker(&mutex);
        if (cut.contains(item.id)) {
            const qint64 from = segments.size() > 2 ? request.header("X-FILE-SEEK-POS").toLongLong() : 0;
            sent += qMax<qint64>(size - qBound<qint64>(0, from, size), 0);
            return std::nullopt;   // the model answers
        }
        cut.insert(item.id);
        cutTotal += size;
        StandInReply reply = StandInReply::withStatus(200, item.content);
        reply.header("X-CODE", "200");
        reply.header("X-DESC", "OK");
        reply.header("X-RAWFILENAME", QUrl::toPercentEncoding(item.name));
        reply.header("X-REVISIONID", item.revision.toUtf8());
        reply.header("ETAG", item.hash.toUtf8());
        reply.closeAfterBytes = size * percent / 100;
        return reply;
    }
    qint64 sentAfter() const
    {
        QMutexLocker locker(&mutex);
        return sent;
    }
    qint64 cutBytes() const
    {
        QMutexLocker locker(&mutex);
        return cutTotal;
    }

private:
    mutable QMutex mutex;
    QSet<QString> cut;
    qint64 sent = 0;
    qint64 cutTotal = 0;
};

int serve(const QCommandLineParser &parser)
{
    SyncApiStandIn api;
    // The stand-in keeps an upload's content from the recorded body: every
    // body is kept whole, the 1 GiB file's too, so that what it holds can be
    // checked against the source.
    api.http().setRecordBodyLimit(std::numeric_limits<qint64>::max());
    // The device the clients register as, as if it had been added.
    api.setDevice({{QStringLiteral("id"), kDevice}, {QStringLiteral("name"), QStringLiteral("Bench PC")},
                   {QStringLiteral("status"), QStringLiteral("Y")}});
    if (parser.isSet(QStringLiteral("mirror"))) {
        QFile manifestFile(parser.value(QStringLiteral("manifest")));
        QTextStream manifest(&manifestFile);
        const bool writing = parser.isSet(QStringLiteral("manifest"));
        if (writing && !manifestFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "serve: cannot write %s\n", qPrintable(manifestFile.fileName()));
            return 2;
        }
        mirrorFolder(api, parser.value(QStringLiteral("mirror")), api.rootId(), QString(),
                     writing ? &manifest : nullptr);
    }
    // Every request as it arrives, on the standard error: when a client
    // fails, the bench shows the last ones.
    QElapsedTimer clock;
    clock.start();
    const int cutAtPercent = parser.isSet(QStringLiteral("cut-downloads-at"))
                                 ? parser.value(QStringLiteral("cut-downloads-at")).toInt()
                                 : -1;
    // The files cut once, and the body bytes sent after the cuts; the
    // handler runs on the server's thread.
    auto cuts = std::make_shared<CutDownloads>();
    api.intercept("*", QStringLiteral("/*"), [clock, cutAtPercent, cuts, &api](const StandInRequest &request) {
        std::fprintf(stderr, "serve: %.3f s %s %s (%lld bytes)\n", double(clock.nsecsElapsed()) / 1e9,
                     request.method.constData(), request.target.constData(), static_cast<long long>(request.bodySize));
        if (cutAtPercent < 0 || request.method != "GET" || !request.path.startsWith(QLatin1String("/file/d/")))
            return std::optional<StandInReply>();
        return cuts->answer(api, request, cutAtPercent);
    }, -1);
    std::printf("%s %s %s %s\n", qPrintable(api.hostAndPort()), qPrintable(api.rootId()),
                qPrintable(api.accountInfo().value(QStringLiteral("diskId")).toString()),
                qPrintable(api.currentHistoryId()));
    std::fflush(stdout);
    if (parser.isSet(QStringLiteral("remove-files"))) {
        for (const QString &path : api.paths()) {
            const QString id = api.idOfPath(path);
            if (!id.isEmpty() && !api.item(id).isDir)
                api.removeItem(id);
        }
    }

    // The end of the standard input ends the server.
    std::thread watcher([] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        QMetaObject::invokeMethod(qApp, [] { qApp->quit(); }, Qt::QueuedConnection);
    });
    const int code = qApp->exec();
    watcher.join();
    if (cutAtPercent >= 0)
        std::fprintf(stderr, "serve: after the cut %lld of %lld bytes\n", static_cast<long long>(cuts->sentAfter()),
                     static_cast<long long>(cuts->cutBytes()));

    // One listing a folder: looking each path up from the root took
    // minutes for 100,000 files.
    QMap<QString, QString> files;   // path -> digest
    const std::function<void(const QString &, const QString &)> collect = [&](const QString &folderId,
                                                                               const QString &folderPath) {
        for (const SyncApiStandIn::Item &item : api.children(folderId)) {
            const QString path = folderPath + QLatin1Char('/') + item.name;
            if (item.isDir)
                collect(item.id, path);
            else if (!item.id.isEmpty())
                files.insert(path, sha1Hex(item.content));
        }
    };
    collect(api.rootId(), QString());
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        std::printf("%s  .%s\n", qPrintable(it.value()), qPrintable(it.key()));
    return code;
}

// ---- the client side ----------------------------------------------------------

struct Account
{
    QString api, rootId, diskId, root;
};

bool signIn()
{
    HttpStandIn::trustTestAuthority();
    static LoginStandIn login;   // lives for the session's keep-alive
    login.addAccount(kUser, kPassword);
    ConfigStore::instance()->setValue(QString::fromLatin1(ConfigKey::LoginServerUrl), login.origin());
    return TavoSession::instance()->login(kUser, kPassword, false);
}

// The account's registration and the root folder's row, once.
void registerAccount(const Account &account)
{
    SyncDatabase *db = SyncDatabase::instance();
    QString diskId, syncId, histId, status, path;
    if (db->getDiskUser(kUser, diskId, syncId, histId, status, path))
        return;
    db->insertDiskUser(account.diskId, kUser, kDevice, account.root);
    SyncItem rootRow(QString(), true, QString(), account.rootId, QString(), 0, 0, QString(), 0,
                     QDateTime::currentDateTime(), QString(), QStringLiteral("/"));
    db->insertItem(account.diskId, rootRow);
}

int seed(const QCommandLineParser &parser, const Account &account)
{
    registerAccount(account);
    QFile manifest(parser.value(QStringLiteral("manifest")));
    if (!manifest.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "seed: cannot read %s\n", qPrintable(manifest.fileName()));
        return 2;
    }
    SyncDatabase *db = SyncDatabase::instance();
    int rows = 0;
    db->beginTransaction();
    while (!manifest.atEnd()) {
        const QString line = QString::fromUtf8(manifest.readLine()).chopped(1);
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() < 7)
            continue;
        const bool isFolder = parts.at(0) == QLatin1String("D");
        const QString path = parts.mid(6).join(QLatin1Char(' '));
        const QFileInfo local(account.root + path);
        const QString name = local.fileName();
        SyncItem item(name, isFolder, isFolder ? QString() : parts.at(4), parts.at(1), parts.at(2),
                      parts.at(5).toLongLong(), 0, QString(), ItemStatus::InSync, local.lastModified(),
                      isFolder ? QString() : parts.at(3), path);
        if (!db->insertItem(account.diskId, item)) {
            db->rollbackTransaction();
            return 2;
        }
        ++rows;
    }
    db->commitTransaction();
    db->setHistId(account.diskId, parser.value(QStringLiteral("histid")));
    db->setDiskUserStatus(account.diskId, QStringLiteral("G"));
    std::printf("rows=%d\n", rows);
    return 0;
}

// The engine's debug lines are dropped, as at the client's default level,
// except while its start-up runs: those are kept, each with its time, and
// shown when the start-up fails, so that the failing request and what came
// back are on record. Warnings always go to the standard error.
QStringList startUpLog;
bool keepingStartUp = false;
QElapsedTimer startUpClock;

void logMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (keepingStartUp)
        startUpLog.append(QStringLiteral("%1 s %2").arg(double(startUpClock.nsecsElapsed()) / 1e9, 0, 'f', 3).arg(message));
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

void keepStartUpLog(bool on)
{
    keepingStartUp = on;
    QLoggingCategory::setFilterRules(on ? QStringLiteral("*.debug=false\ndefault.debug=true")
                                        : QStringLiteral("*.debug=false"));
    if (on)
        startUpClock.start();
}

bool startEngine(SyncManager &engine)
{
    keepStartUpLog(true);
    const bool started = engine.init();
    keepStartUpLog(false);
    if (started) {
        startUpLog.clear();
        return true;
    }
    std::fprintf(stderr, "sync: init failed with %d after %.3f s; the start-up's requests and answers:\n",
                 engine.result.code, double(startUpClock.nsecsElapsed()) / 1e9);
    for (const QString &line : qAsConst(startUpLog))
        std::fprintf(stderr, "  %s\n", qPrintable(line));
    return false;
}

int runPasses(const QCommandLineParser &parser, const Account &account)
{
    registerAccount(account);
    SyncManager engine;
    engine.transferInactivityLimitMs = 120000;
    if (!startEngine(engine))
        return 2;
    const bool noWait = parser.isSet(QStringLiteral("nowait"));
    if (noWait) {
        engine.historyCatchUpWaitMs = 0;
        engine.hasher.pauses = false;
    }
    const int maxPasses = parser.isSet(QStringLiteral("passes")) ? parser.value(QStringLiteral("passes")).toInt() : 8;

    QElapsedTimer timer;
    timer.start();
    double first = 0;
    bool firstChanged = false;
    for (int pass = 1; pass <= maxPasses; ++pass) {
        QSignalSpy modified(&engine, &SyncManager::modified);
        const bool ok = engine.sync(false, true, true);
        if (pass == 1) {
            first = double(timer.nsecsElapsed()) / 1e9;
            firstChanged = !modified.isEmpty();
        }
        if (ok && modified.isEmpty()) {
            std::printf("seconds=%.6f passes=%d first=%.6f changed=%d code=%d\n", double(timer.nsecsElapsed()) / 1e9,
                        pass, first, firstChanged ? 1 : 0, engine.result.code);
            return 0;
        }
    }
    std::printf("seconds=%.6f passes=%d first=%.6f changed=%d code=%d\n", double(timer.nsecsElapsed()) / 1e9,
                maxPasses, first, firstChanged ? 1 : 0, engine.result.code);
    return 1;
}

int usage()
{
    std::fprintf(stderr, "usage: tavo_bench_pass serve [--mirror DIR [--manifest FILE]] [--remove-files] "
                         "[--cut-downloads-at P]\n"
                         "       tavo_bench_pass seed|sync --api HOST:PORT --rootid ID --disk D --root DIR "
                         "--data DIR [--manifest FILE --histid H] [--nowait] [--passes N]\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool client = mode == QLatin1String("seed") || mode == QLatin1String("sync");
    if (!client && mode != QLatin1String("serve"))
        return usage();
    if (client) {
        // The data folder must be fixed before any process-wide object exists.
        QString data;
        for (int i = 2; i + 1 < argc; ++i) {
            if (qstrcmp(argv[i], "--data") == 0)
                data = QDir(QString::fromLocal8Bit(argv[i + 1])).absolutePath();
        }
        if (data.isEmpty())
            return usage();
        QDir().mkpath(data + QStringLiteral("/data"));
        QDir().mkpath(data + QStringLiteral("/config"));
        qputenv("XDG_DATA_HOME", (data + QStringLiteral("/data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (data + QStringLiteral("/config")).toLocal8Bit());
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The client writes its warnings to its log and drops the debug lines
    // at its default level; here the warnings go to the standard error.
    qInstallMessageHandler(logMessage);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    QApplication app(argc, argv);
    QCommandLineParser parser;
    for (const char *name : {"api", "root", "data", "disk", "rootid", "passes", "mirror", "manifest", "histid",
                             "cut-downloads-at"})
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    parser.addOption(QCommandLineOption(QStringLiteral("nowait")));
    parser.addOption(QCommandLineOption(QStringLiteral("remove-files")));
    parser.process(app);
    if (parser.positionalArguments().value(0) != mode)
        return usage();

    if (mode == QLatin1String("serve"))
        return serve(parser);

    Account account;
    account.api = parser.value(QStringLiteral("api"));
    account.rootId = parser.value(QStringLiteral("rootid"));
    account.diskId = parser.value(QStringLiteral("disk"));
    account.root = QDir(parser.value(QStringLiteral("root"))).absolutePath();
    if (account.api.isEmpty() || account.rootId.isEmpty() || account.diskId.isEmpty()
        || !QFileInfo(account.root).isDir())
        return usage();
    if (!signIn()) {
        std::fprintf(stderr, "%s: sign-in failed\n", qPrintable(mode));
        return 2;
    }
    pointSyncServersAt(account.api);
    return mode == QLatin1String("seed") ? seed(parser, account) : runPasses(parser, account);
}
