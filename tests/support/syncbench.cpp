#include "support/syncbench.h"

#include "common/utility.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/registeredfolder.h"
#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "support/loginstandin.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QSignalSpy>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>

namespace {

// Every bench uses these same ids, so ensureLogin can skip a second login and each constructor
// first clears the rows an earlier bench left for kDisk.
const QString kUser = QStringLiteral("benchuser");
const QString kPassword = QStringLiteral("bench-password");
const QString kDisk = QStringLiteral("DISK1");     // the stand-in's disk id
const QString kDevice = QStringLiteral("DEV1");
const QString kDeviceName = QStringLiteral("BenchPC");

// Trims the path, drops trailing slashes and adds a leading one; the root stays "/". For example "
// docs/ " becomes "/docs", and "" becomes "/".
QString normalPath(const QString &relPath)
{
    QString path = relPath.trimmed();
    while (path.endsWith(QLatin1Char('/')) && path.size() > 1)
        path.chop(1);
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    return path;
}

// The size and the first eight lowercase hex digits of the SHA-1 follow the path, so "/a.txt" with
// three bytes gives "/a.txt 3 " and then eight hex digits.
QString fileLine(const QString &path, const QByteArray &content)
{
    return path + QLatin1Char(' ') + QString::number(content.size()) + QLatin1Char(' ')
           + SyncBench::sha1Hex(content).left(8);
}

// The trailing slash marks a folder; lineKey strips it again, so a folder and a file at the same
// path fall under one key.
QString folderLine(const QString &path)
{
    return path + QLatin1Char('/');
}

// The path of a tree line, for grouping the lines of one entry.
QString lineKey(const QString &line)
{
    // The key is the text before the first space, without a trailing slash unless it is the root.
    // "/docs/a.txt 3 1a2b3c4d" gives "/docs/a.txt", and "/docs/" gives "/docs".
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    QString key = space < 0 ? line : line.left(space);
    if (key.size() > 1 && key.endsWith(QLatin1Char('/')))
        key.chop(1);
    return key;
}

QMap<QString, QString> byPath(const QStringList &lines)
{
    // When two lines share a key, QMap::insert keeps the later one.
    QMap<QString, QString> map;
    for (const QString &line : lines)
        map.insert(lineKey(line), line);
    return map;
}

} // namespace

void pointSyncServersAt(const QString &hostAndPort)
{
    ConfigStore *config = ConfigStore::instance();
    for (const char *key : {ConfigKey::Server, ConfigKey::SyncServer, ConfigKey::UploadServer,
                            ConfigKey::DownloadServer})
        config->setValue(QString::fromLatin1(key), hostAndPort);
    SyncProtocol::setApiHost(hostAndPort);
    SyncProtocol::setHostPrefix(QString());
}

SyncBench::SyncBench()
    : apiStandIn(std::make_unique<SyncApiStandIn>())
{
    // A process-wide counter gives each bench its own folder: "bench-1", "bench-2" and so on.
    static std::atomic_int benchCount{0};
    // Login runs first; it changes only the login server setting, which the server settings below
    // do not touch.
    ensureLogin();

    pointSyncServersAt(apiStandIn->hostAndPort());
    apiStandIn->setDevice({{QStringLiteral("id"), kDevice},
                           {QStringLiteral("name"), kDeviceName},
                           {QStringLiteral("status"), QStringLiteral("Y")}});

    rootFolder = TestEnvironment::instance()->makeFolder(QStringLiteral("bench-%1").arg(++benchCount));

    SyncDatabase *db = SyncDatabase::instance();
    // Removing the disk's rows and server status keeps items of an earlier bench out of this one's
    // trees.
    db->deleteDisk(kDisk);
    db->deleteServerStatus(kDisk);
    QString diskId, syncId, histId, status, path;
    // An existing disk-user row for kUser is reused: it gets the new folder, an empty history id
    // and status "X". Otherwise a new row is inserted for the bench's device.
    if (db->getDiskUser(kUser, diskId, syncId, histId, status, path)) {
        db->setDiskUserPath(kDisk, rootFolder);
        db->setHistId(kDisk, QString());
        db->setDiskUserStatus(kDisk, QStringLiteral("X"));
    } else {
        db->insertDiskUser(kDisk, kUser, kDevice, rootFolder);
    }
    // As the wizard registers the folder it made.
    RegisteredFolder::record(rootFolder);
    SyncItem root(QString(), true, QString(), apiStandIn->rootId(), QString(), 0, 0, QString(), 0,
                  QDateTime::currentDateTime(), QString(), QStringLiteral("/"));
    db->insertItem(kDisk, root);

    // The engine is built only after the database holds the disk and its root.
    newEngine();
}

SyncBench::~SyncBench()
{
    // The engine goes first, then the owner gets write and execute back on every path makeReadOnly
    // touched.
    syncEngine.reset();
    for (const QString &path : std::as_const(readOnlyPaths))
        QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner | QFile::ExeOwner);
}

bool SyncBench::ensureLogin()
{
    if (TavoSession::instance()->userId() == kUser)
        return true;
    HttpStandIn::trustTestAuthority();
    LoginStandIn login;
    login.addAccount(kUser, kPassword);
    ConfigStore::instance()->setValue(QString::fromLatin1(ConfigKey::LoginServerUrl), login.origin());
    const bool ok = TavoSession::instance()->login(kUser, kPassword, false);
    if (!ok)
        qWarning("SyncBench: the test login failed");
    return ok;
}

SyncManager &SyncBench::newEngine()
{
    // The old engine is destroyed before the new one is made, so two engines never exist at once.
    syncEngine.reset();
    syncEngine = std::make_unique<SyncManager>();
    syncEngine->protocol.timeoutMs = requestTimeoutMs;
    return *syncEngine;
}

QString SyncBench::localPath(const QString &relPath) const
{
    return joinPath(rootFolder, normalPath(relPath));
}

QString SyncBench::diskId() const
{
    return kDisk;
}

QString SyncBench::userId() const
{
    return kUser;
}

QString SyncBench::deviceId() const
{
    return kDevice;
}

// --- building trees ---

QList<SyncBench::Entry> SyncBench::parse(const QString &description)
{
    // Entries are separated by ';' or newlines. "path=content" is a file with that content,
    // "path/" is a folder, and a bare "path" is a file whose content is its own name. "docs/a.txt"
    // gives the folder /docs, then the file /docs/a.txt holding "a.txt".
    QList<Entry> entries;
    QString text = description;
    text.replace(QLatin1Char('\n'), QLatin1Char(';'));
    for (const QString &part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString trimmed = part.trimmed();
        if (trimmed.isEmpty())
            continue;
        Entry entry;
        const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
        const QString path = equals < 0 ? trimmed : trimmed.left(equals).trimmed();
        // Only an entry without '=' can be a folder: "a/=x" is a file "/a" holding "x", because
        // normalPath strips the slash.
        entry.isFolder = equals < 0 && path.endsWith(QLatin1Char('/'));
        entry.path = normalPath(path);
        if (!entry.isFolder)
            entry.content = equals < 0 ? QFileInfo(entry.path).fileName().toUtf8() : trimmed.mid(equals + 1).toUtf8();
        // Parents first, each once.
        const QStringList parts = entry.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString parent;
        // Every path part except the last is a parent; each is added once as a folder before its
        // child.
        for (int i = 0; i + 1 < parts.size(); ++i) {
            parent += QLatin1Char('/') + parts.at(i);
            const bool known = std::any_of(entries.cbegin(), entries.cend(),
                                           [&](const Entry &e) { return e.path == parent; });
            if (!known)
                entries.append(Entry{parent, true, QByteArray()});
        }
        // A later entry with the same path replaces the earlier one and moves to the end of the
        // list.
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const Entry &e) { return e.path == entry.path; }),
                      entries.end());
        entries.append(entry);
    }
    return entries;
}

bool SyncBench::makeLocalEntry(const Entry &entry)
{
    const QString path = localPath(entry.path);
    // A folder's result is whether mkpath succeeded. A file first gets its parent folders, then is
    // truncated and written; only a full write counts as success.
    if (entry.isFolder)
        return QDir().mkpath(path);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(entry.content) == entry.content.size();
}

bool SyncBench::makeLocal(const QString &description)
{
    bool ok = true;
    // makeLocalEntry sits on the left of &&, so every entry is still made after an earlier
    // failure.
    for (const Entry &entry : parse(description))
        ok = makeLocalEntry(entry) && ok;
    return ok;
}

// Looks a folder up by path. With create set, it recurses to make missing parents; the recursion
// ends at "/" because the path of "/docs" is "/". It returns empty when the folder is missing and
// create is off, or when a parent could not be made.
QString SyncBench::serverFolderId(const QString &path, bool create)
{
    QString id = path == QLatin1String("/") ? apiStandIn->rootId() : apiStandIn->idOfPath(path);
    if (!id.isEmpty() || !create)
        return id;
    const QString parentId = serverFolderId(QFileInfo(path).path(), true);
    if (parentId.isEmpty())
        return QString();
    return apiStandIn->addFolder(parentId, QFileInfo(path).fileName());
}

QString SyncBench::makeServerEntry(const Entry &entry, const QDateTime &made)
{
    if (entry.isFolder)
        return serverFolderId(entry.path, true);
    // The parent chain is made even when the file already exists.
    const QString parentId = serverFolderId(QFileInfo(entry.path).path(), true);
    const QString existing = apiStandIn->idOfPath(entry.path);
    // An existing file gets new content and a new revision instead of a second item; `made`
    // applies only to files added here.
    if (!existing.isEmpty()) {
        apiStandIn->changeFile(existing, entry.content);
        return existing;
    }
    return apiStandIn->addFile(parentId, QFileInfo(entry.path).fileName(), entry.content, made);
}

namespace {

// Whole seconds, as the server writes times. A tree made at once has one
// time: a file reached at two places (a drive mounted at both) is then
// stamped alike by each place's row, however slow the making is.
QDateTime madeNow()
{
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
}

} // namespace

bool SyncBench::makeServer(const QString &description)
{
    bool ok = true;
    // One time for the whole description, as madeNow explains.
    const QDateTime made = madeNow();
    for (const Entry &entry : parse(description))
        ok = !makeServerEntry(entry, made).isEmpty() && ok;
    return ok;
}

bool SyncBench::makeBoth(const QString &description)
{
    bool ok = true;
    const QDateTime made = madeNow();
    for (const Entry &entry : parse(description)) {
        ok = makeLocalEntry(entry) && ok;
        ok = !makeServerEntry(entry, made).isEmpty() && ok;
        // The row is written after the server item exists, because writeRow takes its id, hash and
        // revision from the server.
        ok = writeRow(entry.path) && ok;
    }
    ok = SyncDatabase::instance()->setHistId(kDisk, apiStandIn->currentHistoryId()) && ok;
    return ok;
}

bool SyncBench::writeRow(const QString &relPath, int status)
{
    const QString path = normalPath(relPath);
    // A path missing on the server gives no row and returns false.
    const QString id = apiStandIn->idOfPath(path);
    if (id.isEmpty())
        return false;
    const SyncApiStandIn::Item item = apiStandIn->item(id);
    const QString local = localPath(path);
    // The local file gets the server's modified time, so its time matches the row's.
    if (!item.isDir && QFileInfo::exists(local))
        setModifiedTime(local, item.modified);
    SyncItem row(item.name, item.isDir, item.hash, item.id, item.parentId, item.bytes, 0, QString(), status,
                 item.modified, item.revision, path);
    return SyncDatabase::instance()->insertItem(kDisk, row);
}

bool SyncBench::initEngine()
{
    return syncEngine->init();
}

bool SyncBench::readyForPasses(const QString &description)
{
    if (!makeBoth(description))
        return false;
    // Set before init, so the account value is already in place when the engine starts.
    apiStandIn->setAccountValue(QStringLiteral("insert_dummy_history_interval"), 10);
    if (!initEngine())
        return false;
    // Both waits are set to zero only after a successful init.
    syncEngine->historyCatchUpWaitMs = 0;
    syncEngine->resetRetryMs = 0;
    return true;
}

QString SyncBench::diskStatus() const
{
    QString diskId, syncId, histId, status, path;
    // If the lookup fails, status stays empty and the empty string is returned.
    SyncDatabase::instance()->getDiskUser(userId(), diskId, syncId, histId, status, path);
    return status;
}

SyncItem SyncBench::rootItem() const
{
    SyncItem root;
    // Falls back to a root built the same way as in the constructor when the database has no root
    // row.
    if (!SyncDatabase::instance()->itemById(kDisk, apiStandIn->rootId(), true, root))
        root = SyncItem(QString(), true, QString(), apiStandIn->rootId(), QString(), 0, 0, QString(), 0,
                        QDateTime::currentDateTime(), QString(), QStringLiteral("/"));
    return root;
}

bool SyncBench::row(const QString &relPath, bool isFolder, SyncItem &out) const
{
    return SyncDatabase::instance()->itemByPath(kDisk, normalPath(relPath), isFolder, out, true);
}

bool SyncBench::removeRegistration()
{
    // The store has no removal of a registration (it never needs one), so
    // the bench reaches the file with a connection of its own.
    const QString name = QStringLiteral("syncbench-registration");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(SyncDatabase::filePath());
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("DELETE FROM DISKUSER WHERE TAVOID=?"));
            query.addBindValue(kUser);
            ok = query.exec();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// --- comparing ---

QStringList SyncBench::localTree() const
{
    return localTreeOf(rootFolder);
}

QStringList SyncBench::localTreeOf(const QString &rootFolder)
{
    QStringList lines;
    QDirIterator it(rootFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // rel is the entry's path with the root folder's prefix cut off.
        const QString rel = info.filePath().mid(rootFolder.size());
        // Marker files of the client and names that are never synced.
        const QStringList parts = rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        bool skipped = false;
        for (int i = 0; i < parts.size(); ++i) {
            // Every part before the last is a folder; the last is one only when the entry itself
            // is a directory.
            const bool folder = i + 1 < parts.size() || info.isDir();
            if (parts.at(i) == QLatin1String(".tcinfo") || isIgnoredName(parts.at(i), folder))
                skipped = true;
        }
        if (skipped)
            continue;
        if (info.isDir()) {
            lines.append(folderLine(rel));
        } else {
            QFile file(info.filePath());
            // An unreadable file still gets a line, so it shows up as a difference instead of
            // being missed.
            lines.append(file.open(QIODevice::ReadOnly) ? fileLine(rel, file.readAll())
                                                        : rel + QStringLiteral(" <unreadable>"));
        }
    }
    lines.sort();
    return lines;
}

QStringList SyncBench::serverTree() const
{
    QStringList lines;
    for (const QString &listed : apiStandIn->paths()) {
        // An item's line is built from the item that idOfPath finds for the normalized path.
        const QString path = normalPath(listed);   // folders are listed with a trailing "/"
        if (path == QLatin1String("/"))
            continue;
        const SyncApiStandIn::Item item = apiStandIn->item(apiStandIn->idOfPath(path));
        lines.append(item.isDir ? folderLine(path) : fileLine(path, item.content));
    }
    lines.sort();
    return lines;
}

QStringList SyncBench::databaseTree() const
{
    QStringList lines;
    SyncDatabase *db = SyncDatabase::instance();
    // Breadth-first walk from the root id. The seen set queues each folder id once, so a repeated
    // id cannot loop.
    QStringList folders{apiStandIn->rootId()};
    QSet<QString> seen{apiStandIn->rootId()};
    while (!folders.isEmpty()) {
        QMultiHash<QString, SyncItem> children;
        // A failed query adds a marker line and ends the walk; the marker then differs from the
        // other sides.
        if (!db->childItems(kDisk, folders.takeFirst(), children)) {
            lines.append(QStringLiteral("<database query failed>"));
            break;
        }
        for (const SyncItem &item : std::as_const(children)) {
            QString line;
            if (item.isFolder) {
                line = folderLine(item.fullPath);
                if (!seen.contains(item.id)) {
                    seen.insert(item.id);
                    folders.append(item.id);
                }
            } else {
                // The stored hash is lowercased and cut to eight characters to match the form of
                // fileLine's sha1Hex.
                line = item.fullPath + QLatin1Char(' ') + QString::number(item.size) + QLatin1Char(' ')
                       + item.hash.toLower().left(8);
            }
            // A row with a nonzero status gets " status=N", so it differs from the local and
            // server lines even when path, size and hash agree.
            if (item.status != 0)
                line += QStringLiteral(" status=%1").arg(item.status);
            lines.append(line);
        }
    }
    lines.sort();
    return lines;
}

QStringList SyncBench::describedTree(const QString &description)
{
    QStringList lines;
    for (const Entry &entry : parse(description))
        lines.append(entry.isFolder ? folderLine(entry.path) : fileLine(entry.path, entry.content));
    lines.sort();
    return lines;
}

QStringList SyncBench::linesGone(const QStringList &before, const QStringList &now)
{
    QStringList gone;
    // Duplicate lines in before are each reported when absent from now.
    for (const QString &line : before) {
        if (!now.contains(line))
            gone.append(line);
    }
    return gone;
}

QString SyncBench::compareTrees(const QStringList &local, const QStringList &server,
                                const QStringList &database, const QStringList &expected)
{
    // An empty expected list turns the fourth column off; its empty map adds no keys.
    const bool withExpected = !expected.isEmpty();
    const QMap<QString, QString> sides[] = {byPath(local), byPath(server), byPath(database), byPath(expected)};
    QSet<QString> keys;
    for (const auto &side : sides) {
        for (auto it = side.cbegin(); it != side.cend(); ++it)
            keys.insert(it.key());
    }
    QStringList sorted(keys.cbegin(), keys.cend());
    sorted.sort();

    static const char *const names[] = {"local", "server", "database", "expected"};
    QStringList report;
    // A path counts as different when any side's line differs from the local one. A side without
    // the path shows "-", so a file present only on the server reads "local: -".
    for (const QString &key : std::as_const(sorted)) {
        // count depends only on withExpected, which is the same for every key.
        const int count = withExpected ? 4 : 3;
        bool same = true;
        for (int i = 1; i < count; ++i)
            same = same && sides[i].value(key) == sides[0].value(key);
        if (same)
            continue;
        QStringList columns;
        for (int i = 0; i < count; ++i) {
            const QString line = sides[i].value(key);
            columns.append(QString::fromLatin1(names[i]) + QStringLiteral(": ")
                           + (line.isEmpty() ? QStringLiteral("-") : line));
        }
        report.append(key + QStringLiteral("\n    ") + columns.join(QStringLiteral("\n    ")));
    }
    if (report.isEmpty())
        return QString();
    // The report opens with the number of differing paths, followed by one block per path with one
    // column per side.
    return QStringLiteral("trees differ at %1 path(s):\n").arg(report.size()) + report.join(QLatin1Char('\n'));
}

bool SyncBench::inSync()
{
    // Only the three real sides are compared; the message stays in lastDifference for the test to
    // print.
    lastDifference = compareTrees(localTree(), serverTree(), databaseTree());
    return lastDifference.isEmpty();
}

bool SyncBench::inSync(const QString &expected)
{
    const QStringList local = localTree();
    const QStringList server = serverTree();
    const QStringList database = databaseTree();
    // An empty description stands for an empty tree, which compareTrees
    // would read as "no expectation".
    QStringList want = describedTree(expected);
    // When all three trees are empty, want stays empty and three empty trees compare equal.
    // Otherwise the "<empty>" line exists only in expected, so any nonempty tree fails.
    if (want.isEmpty() && (!local.isEmpty() || !server.isEmpty() || !database.isEmpty()))
        want.append(QStringLiteral("<empty>"));
    lastDifference = compareTrees(local, server, database, want);
    return lastDifference.isEmpty();
}

// --- failure injection ---

void SyncBench::failStatus(const QString &path, int status, int times, const QString &itemPath)
{
    // The item path becomes an id at the time of the call; a path that is not on the server gives
    // an empty id, which turns the item filter off.
    const QString itemId = itemPath.isEmpty() ? QString() : apiStandIn->idOfPath(normalPath(itemPath));
    apiStandIn->failNext("*", path, StandInReply::withStatus(status, "{\"result\":\"injected\"}"), times, itemId);
}

void SyncBench::stall(const QString &path, int times, const QString &itemPath)
{
    const QString itemId = itemPath.isEmpty() ? QString() : apiStandIn->idOfPath(normalPath(itemPath));
    apiStandIn->failNext("*", path, StandInReply::stalled(), times, itemId);
}

void SyncBench::dropConnection(const QString &path, int times, const QString &itemPath)
{
    const QString itemId = itemPath.isEmpty() ? QString() : apiStandIn->idOfPath(normalPath(itemPath));
    // The body is 256 spaces, but the connection closes after 16 bytes, so the client gets a cut
    // reply.
    StandInReply reply = StandInReply::json(QByteArray(256, ' '));
    reply.closeAfterBytes = 16;
    apiStandIn->failNext("*", path, reply, times, itemId);
}

void SyncBench::vanishOnRequest(const QString &path, const QString &relPath, int times)
{
    const QString local = localPath(relPath);
    // The handler deletes the local file or folder when the request arrives, then returns no
    // reply, so the model answers as usual.
    apiStandIn->intercept(
        "*", path,
        [local](const StandInRequest &) {
            if (QFileInfo(local).isDir())
                QDir(local).removeRecursively();
            else
                QFile::remove(local);
            return std::optional<StandInReply>();
        },
        times);
}

bool SyncBench::makeReadOnly(const QString &relPath)
{
    const QString path = localPath(relPath);
    // The path is recorded before permissions change, so the destructor restores it even when
    // setPermissions fails.
    readOnlyPaths.append(path);
    return QFile::setPermissions(path, QFile::permissions(path)
                                           & ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup
                                               | QFile::WriteOther));
}

bool SyncBench::vanish(const QString &relPath)
{
    const QString path = localPath(relPath);
    if (QFileInfo(path).isDir())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

QByteArray SyncBench::localContent(const QString &relPath) const
{
    QFile file(localPath(relPath));
    // An unreadable or missing file gives an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray SyncBench::serverContent(const QString &relPath) const
{
    const QString id = apiStandIn->idOfPath(normalPath(relPath));
    return id.isEmpty() ? QByteArray() : apiStandIn->item(id).content;
}

QString SyncBench::sha1Hex(const QByteArray &content)
{
    // Forty lowercase hex digits, the form that fileLine cuts to eight.
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
}

int SyncBench::converge(SyncManager &engine, bool full, int maxPasses)
{
    // A fresh spy per pass counts only that pass's modified signals. The first pass that succeeds
    // without a change returns its number, counting from 1; -1 means maxPasses ran out.
    for (int pass = 1; pass <= maxPasses; ++pass) {
        QSignalSpy modified(&engine, &SyncManager::modified);
        const bool ok = engine.sync(full, true, true);
        if (ok && modified.isEmpty())
            return pass;
    }
    return -1;
}

QString SyncBench::convergeFailure(const SyncManager &engine)
{
    // Reports the code and message of the engine's last result.
    return QStringLiteral("no convergence, last code %1: %2").arg(engine.result.code).arg(engine.result.message);
}
