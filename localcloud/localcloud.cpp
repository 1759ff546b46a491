/*
 * Runs the local cloud in one data folder: it locks and cleans the folder, loads the accounts from
 * a CloudStore (or moves a former whole-file state into it), adds the accounts given in the
 * options, starts the push hub and only then opens the HTTP port. The accounts, the session owners
 * and the open change are read and written under `mutex`. A request that changes an account is
 * bracketed by beginChange() and then commitChange() or rollBackChange(), and history
 * announcements wait for the commit. persist() writes one account only when its sign-in data or
 * disk header differs from what was last written, or its disk has changes. Content files are
 * deleted only after the store write that dropped them has succeeded.
 */
#include "localcloud/localcloud.h"

#include "localcloud/cloudanswers.h"

#include "localcloud/pushhub.h"
#include "store/configstore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QUrl>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace CloudAnswers;

LocalCloud::LocalCloud(QObject *parent)
    : QObject(parent)
{
    // `versionInfo` starts with fixed fields; the update url and both signature fields are empty
    // strings.
    clock.start();
    versionInfo = {{QStringLiteral("stop"), QStringLiteral("N")},
                   {QStringLiteral("curver"), QStringLiteral("1.1.0.45")},
                   {QStringLiteral("updateurl"), QString()},
                   {QStringLiteral("urlsig"), QString()},
                   {QStringLiteral("updatefilesig"), QString()}};
}

LocalCloud::~LocalCloud()
{
    // Stopping first lets the pending state be written while the folder lock is still held;
    // closing lockFd then releases the flock.
    stop();
    if (lockFd >= 0)
        ::close(lockFd);
}

void LocalCloud::stop()
{
    // The server goes first and without the mutex, so any handler still running can take the mutex
    // and finish before the state is written below.
    if (http)
        http->stop();   // no request runs past here
    http.reset();
    QMutexLocker locker(&mutex);
    // An open change is ended with disk->end(), not rolled back, and its queued announcements are
    // dropped. A second stop() finds `http` and `store` already reset and only does this.
    endChange();
    if (store)
        persistAll();   // nothing is pending unless a write failed; try once more
    store.reset();
}

bool LocalCloud::start(const Options &givenOptions)
{
    // The order below matters: the folder must be locked before load() reads it, and accounts must
    // exist before the push hub can admit anyone.
    options = givenOptions;
    for (const auto &account : std::as_const(options.accounts)) {
        if (account.first.isEmpty()) {
            error = QStringLiteral("an account needs a name");
            exit = ExitBadOptions;
            return false;
        }
    }
    if (!openDataFolder() || !load() || !addAccounts())
        return false;
    crashReports = std::make_unique<CrashReports>(options.dataFolder);

    push = new PushHub(this);
    // A push client is admitted only when its cookie's SHA-256 digest is a known session and that
    // session's owner has the disk it asks for.
    push->admits = [this](const QString &cookie, const QString &diskId) {
        QMutexLocker locker(&mutex);
        const QString owner = sessionOwners.value(sha256Hex(cookie));
        return !owner.isEmpty() && accounts.value(owner).disk->diskId() == diskId;
    };
    if (!push->start(options.pushPort)) {
        error = QStringLiteral("cannot listen on 127.0.0.1:%1 for the push server (is the port busy?)")
                    .arg(options.pushPort);
        exit = ExitPort;
        return false;
    }
    {
        QMutexLocker locker(&mutex);
        // The push hub's port is known only now, so every account's record gets the server and
        // port here and is written by the persistAll() just below.
        for (Account &account : accounts) {
            // The push server's address comes to the client with the account.
            account.disk->account.insert(QStringLiteral("server"), QStringLiteral("127.0.0.1"));
            account.disk->account.insert(QStringLiteral("port"), QString::number(push->serverPort()));
        }
        // One write for all accounts plus the instance id; a store holding an instance id counts
        // as holding state on the next load().
        if (!persistAll({{QStringLiteral("instance"), instance}})) {
            error = store->errorText();
            exit = ExitDataFolder;
            return false;
        }
        // Runs only after the state is in the store, so a content file a stored item still names
        // is never taken.
        dropUnusedBlobs();
    }
    // An existing instance file is left as it is.
    if (!writeInstanceFile()) {
        exit = ExitDataFolder;
        return false;
    }

    // Everything is loaded and every route answers: only now the port opens.
    http = std::make_unique<HttpServer>(
        HttpServer::Handlers{
            [this](const HttpRequest &request, std::unique_ptr<HttpBodySink> &sink) { return head(request, sink); },
            [this](const HttpRequest &request) { return answer(request); },
            [](const HttpRequest &request) { return mayChange(request); }},
        options.limits);
    // On failure the server is reset, so httpPort() and origin() report port 0.
    if (!http->listen(options.httpPort)) {
        error = QStringLiteral("cannot listen on 127.0.0.1:%1 (is the port busy?)").arg(options.httpPort);
        exit = ExitPort;
        http.reset();
        return false;
    }
    return true;
}

quint16 LocalCloud::httpPort() const
{
    // 0 while no HTTP server is listening, before start() or after stop().
    return http ? http->port() : 0;
}

quint16 LocalCloud::pushPort() const
{
    return push ? push->serverPort() : 0;
}

QString LocalCloud::origin() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(httpPort());
}

QString LocalCloud::defaultConfig(quint16 httpPort)
{
    const QString hostAndPort = QStringLiteral("127.0.0.1:") + QString::number(httpPort);
    const QString http = QStringLiteral("http://") + hostAndPort;
    QStringList lines;
    for (const char *host : {ConfigKey::Server, ConfigKey::SyncServer, ConfigKey::UploadServer,
                             ConfigKey::DownloadServer})
        lines.append(QString::fromLatin1(host) + QLatin1Char('=') + hostAndPort);
    // The login server speaks plain HTTP here: it is on loopback only.
    for (const char *url : {ConfigKey::WebRootUrl, ConfigKey::LoginServerUrl, ConfigKey::LogoutServerUrl,
                            ConfigKey::AccountServerUrl, ConfigKey::ClickServerUrl, ConfigKey::AppSiteUrl,
                            ConfigKey::ProductSiteUrl, ConfigKey::OpenCounterServerUrl, ConfigKey::CrashServerUrl})
        lines.append(QString::fromLatin1(url) + QLatin1Char('=') + http);
    lines.append(QString::fromLatin1(ConfigKey::UpdateHistoryUrl) + QLatin1Char('=') + http
                 + QStringLiteral("/history.html"));
    lines.append(QString::fromLatin1(ConfigKey::LoginReturnUrl) + QLatin1Char('=')
                 + QString::fromLatin1(QUrl::toPercentEncoding(http + QLatin1Char('/'))));
    // Every line, the last one included, ends with a newline.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString LocalCloud::blobPath(const QString &hash) const
{
    // The hash is used as the file name as given, with no check of its characters.
    return options.dataFolder + QLatin1Char('/') + QLatin1String(kBlobFolder) + QLatin1Char('/') + hash;
}

bool LocalCloud::openDataFolder()
{
    const QDir dir(options.dataFolder);
    const auto cannot = [this](const QString &text) {
        error = text.arg(options.dataFolder);
        exit = ExitDataFolder;
        return false;
    };
    // mkpath on the two subfolders also creates the data folder itself; an empty dataFolder is
    // refused before any folder is made.
    if (options.dataFolder.isEmpty() || !QDir().mkpath(dir.filePath(QString::fromLatin1(kBlobFolder)))
        || !QDir().mkpath(dir.filePath(QString::fromLatin1(kIncomingFolder))))
        return cannot(QStringLiteral("cannot create the data folder %1"));
    // For the owner's eyes only, also when an earlier run or the umask made
    // it readable to others.
    for (const QString &folder : {QString(), QString::fromLatin1(kBlobFolder), QString::fromLatin1(kIncomingFolder)}) {
        // S_IRWXU alone is mode 0700: read, write and search for the owner only.
        if (::chmod(QFile::encodeName(dir.filePath(folder)).constData(), S_IRWXU) != 0)
            return cannot(QStringLiteral("cannot make the data folder %1 private"));
    }
    // One cloud per data folder: a second one would overwrite the first's
    // state. The kernel drops the lock with the process, also on a kill.
    lockFd = ::open(QFile::encodeName(dir.filePath(QStringLiteral("lock"))).constData(),
                    O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (lockFd < 0)
        return cannot(QStringLiteral("cannot write to the data folder %1"));
    // LOCK_NB turns a held lock into an immediate failure instead of a wait. lockFd stays open on
    // that failure and the destructor closes it.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0)
        return cannot(QStringLiteral("the data folder %1 is in use by another TavoLocalCloud"));
    QSaveFile probe(dir.filePath(QStringLiteral(".write-test")));
    // QSaveFile writes to a temporary file and renames it on commit(), so this checks that files
    // can be both created and renamed in the folder.
    if (!probe.open(QIODevice::WriteOnly) || probe.write("ok") != 2 || !probe.commit())
        return cannot(QStringLiteral("cannot write to the data folder %1"));
    QFile::remove(dir.filePath(QStringLiteral(".write-test")));
    // Uploads a kill cut short.
    QDir incoming(dir.filePath(QString::fromLatin1(kIncomingFolder)));
    // QDir::Hidden is included so that dot-named leftovers go as well; subfolders are not touched.
    for (const QString &name : incoming.entryList(QDir::Files | QDir::Hidden))
        incoming.remove(name);
    return true;
}

QJsonObject LocalCloud::loginJson(const Account &account)
{
    // The password digest is stored under the key "password"; the session list holds digests, not
    // cookies (see sessionAccount()).
    QJsonObject tokens;
    for (auto token = account.tokens.begin(); token != account.tokens.end(); ++token)
        tokens.insert(token.key(), token.value());
    return QJsonObject{{QStringLiteral("salt"), account.salt},
                       {QStringLiteral("password"), account.passwordDigest},
                       {QStringLiteral("tokens"), tokens},
                       {QStringLiteral("sessions"), QJsonArray::fromStringList(account.sessions)}};
}

LocalCloud::Account LocalCloud::accountFromJson(const QJsonObject &object)
{
    // Missing or wrongly typed fields read as empty values; the disk is never set here and each
    // caller supplies it.
    Account account;
    account.salt = object.value(QStringLiteral("salt")).toString();
    account.passwordDigest = object.value(QStringLiteral("password")).toString();
    const QJsonObject tokens = object.value(QStringLiteral("tokens")).toObject();
    for (auto token = tokens.begin(); token != tokens.end(); ++token)
        account.tokens.insert(token.key(), token.value().toString());
    for (const QJsonValue &session : object.value(QStringLiteral("sessions")).toArray())
        account.sessions.append(session.toString());
    return account;
}

bool LocalCloud::load()
{
    const QDir dir(options.dataFolder);
    const QString databasePath = dir.filePath(QString::fromLatin1(kStateDatabase));
    // Checked before the store opens, since opening may create the file: a store that cannot be
    // opened counts as damaged data only if it was already there.
    const bool known = QFile::exists(databasePath);
    store = std::make_unique<CloudStore>(databasePath, options.storeWaitMs);
    const auto damaged = [this](const QString &what, const QString &why) {
        error = QStringLiteral("%1 is damaged (%2); it is left as it is").arg(what, why);
        exit = ExitDamagedData;
        return false;
    };
    if (!store->open()) {
        error = store->errorText();
        exit = known ? ExitDamagedData : ExitDataFolder;
        return false;
    }
    QMutexLocker locker(&mutex);
    // The instance id is written with the first state: a store without it
    // holds nothing yet (a start that ended before its first write).
    if (!store->readValue(QStringLiteral("instance"), &instance))
        return damaged(databasePath, store->errorText());
    QFile former(dir.filePath(QString::fromLatin1(kStateFile)));
    if (instance.isEmpty() && former.exists()) {
        if (!loadFormerState(former))
            return false;
    } else if (instance.isEmpty()) {
        instance = randomHex(16);   // a fresh cloud
    } else {
        QList<CloudStore::Account> stored;
        if (!store->load(&stored))
            return damaged(databasePath, store->errorText());
        for (const CloudStore::Account &row : std::as_const(stored)) {
            Account account = accountFromJson(row.login);
            account.disk = row.disk;
            accounts.insert(row.id, account);
        }
    }
    // Every content a disk names must exist as a file, else the whole start fails as damaged data
    // rather than serve an item without its content.
    for (auto it = accounts.begin(); it != accounts.end(); ++it) {
        for (const QString &hash : it->disk->blobHashes()) {
            if (!QFile::exists(blobPath(hash)))
                return damaged(databasePath, QStringLiteral("the content %1 is missing").arg(hash));
        }
        // Sessions are inverted into sessionOwners, session digest to account id, for lookups by
        // cookie.
        for (const QString &session : std::as_const(it->sessions))
            sessionOwners.insert(session, it.key());
    }
    return true;
}

// The whole-file formats that came before state.db: read once, written into
// the store in one transaction, and then put aside.
bool LocalCloud::loadFormerState(QFile &file)
{
    const QDir dir(options.dataFolder);
    const auto damaged = [this, &file](const QString &why) {
        error = QStringLiteral("%1 is damaged (%2); it is left as it is").arg(file.fileName(), why);
        exit = ExitDamagedData;
        return false;
    };
    // On any failure below the former file is neither renamed nor changed.
    if (!file.open(QIODevice::ReadOnly))
        return damaged(file.errorString());
    QJsonParseError parseError;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll(), &parseError).object();
    file.close();
    if (parseError.error != QJsonParseError::NoError)
        return damaged(parseError.errorString());
    const int version = root.value(QStringLiteral("version")).toInt();
    if (version != 1 && version != 2)
        return damaged(QStringLiteral("unknown version"));

    if (version == 1) {
        // The first format held one disk that every account shared. It goes
        // to the account the cloud is started for when that one had
        // signed in before, else to the first; the others start empty.
        auto disk = std::make_shared<CloudDisk>();
        if (!disk->fromJson(root))
            return damaged(QStringLiteral("no tree"));
        const QJsonObject logins = root.value(QStringLiteral("logins")).toObject();
        // QJsonObject keeps its keys sorted, so the fallback owner is the alphabetically first
        // login. With logins {a, b} and a started account b, b gets the disk; with started account
        // c, a gets it.
        QString owner = logins.isEmpty() ? QString() : logins.begin().key();
        for (const auto &given : std::as_const(options.accounts)) {
            if (logins.contains(given.first)) {
                owner = given.first;
                break;
            }
        }
        for (auto it = logins.begin(); it != logins.end(); ++it) {
            Account account = accountFromJson(it.value().toObject());
            account.disk = it.key() == owner ? disk : nullptr;
            accounts.insert(it.key(), account);
        }
        // newDiskId() skips accounts whose disk is still null and counts those already filled, so
        // the ids stay distinct: beside an owner disk DISK1, two other accounts get DISK2 and
        // DISK3.
        for (auto it = accounts.begin(); it != accounts.end(); ++it) {
            if (!it->disk)
                it->disk = std::make_shared<CloudDisk>(newDiskId());
        }
        // With no logins, the disk is kept under the empty id, where addAccounts() hands it to the
        // first new account.
        if (owner.isEmpty())
            accounts.insert(QString(), Account{QString(), QString(), {}, {}, disk, {}});   // kept for a later account
        instance = randomHex(16);
        // Blobs of that format were made readable to everyone.
        QDir blobs(dir.filePath(QString::fromLatin1(kBlobFolder)));
        for (const QString &name : blobs.entryList(QDir::Files))
            ::chmod(QFile::encodeName(blobs.filePath(name)).constData(), S_IRUSR | S_IWUSR);
        qInfo("upgraded the data folder %s from format 1; its disk now belongs to the account %s",
              qPrintable(options.dataFolder), owner.isEmpty() ? "added next" : qPrintable(owner));
    } else {
        instance = root.value(QStringLiteral("instance")).toString();
        if (instance.isEmpty())
            instance = randomHex(16);
        const QJsonObject stored = root.value(QStringLiteral("accounts")).toObject();
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            const QJsonObject object = it.value().toObject();
            Account account = accountFromJson(object);
            account.disk = std::make_shared<CloudDisk>();
            if (!account.disk->fromJson(object.value(QStringLiteral("disk")).toObject()))
                return damaged(QStringLiteral("the disk of %1 has no tree").arg(it.key()));
            accounts.insert(it.key(), account);
        }
    }
    // Marks every item changed, so the store receives the full content of each disk and not only
    // later edits.
    for (Account &account : accounts)
        account.disk->markAllChanged();
    // Into the store in one transaction; the old file stays beside it, renamed,
    // and is never read again.
    if (!persistAll({{QStringLiteral("instance"), instance}})) {
        error = store->errorText();
        exit = ExitDataFolder;
        return false;
    }
    const QString keptAs = file.fileName() + QStringLiteral(".upgraded");
    // Any file left by an earlier upgrade is removed first, since a rename cannot replace an
    // existing file.
    QFile::remove(keptAs);
    // A failed rename only warns: the store now holds an instance id, so load() never reads the
    // former file again.
    if (!file.rename(keptAs))
        qWarning("cannot rename %s: %s", qPrintable(file.fileName()), qPrintable(file.errorString()));
    qInfo("upgraded the data folder %s: its state moved from %s into %s (the old file is kept as %s)",
          qPrintable(options.dataFolder), kStateFile, kStateDatabase, qPrintable(keptAs));
    return true;
}

QString LocalCloud::newDiskId() const
{
    QSet<QString> taken;
    for (const Account &account : accounts) {
        if (account.disk)
            taken.insert(account.disk->diskId());
    }
    int number = 1;
    // Takes the smallest free number: with DISK1 and DISK3 taken, the result is DISK2.
    while (taken.contains(QStringLiteral("DISK%1").arg(number)))
        ++number;
    return QStringLiteral("DISK%1").arg(number);
}

bool LocalCloud::addAccounts()
{
    QMutexLocker locker(&mutex);
    for (const auto &given : std::as_const(options.accounts)) {
        const QString &id = given.first;
        const QString &password = given.second;
        // An empty password means "use the existing account", which must then exist.
        if (password.isEmpty()) {
            if (!accounts.contains(id)) {
                error = QStringLiteral("the account %1 does not exist yet: give it a password").arg(id);
                exit = ExitBadOptions;
                return false;
            }
            continue;
        }
        if (!accounts.contains(id)) {
            // A disk left without an owner by the first format goes to the first new account.
            Account account;
            // The disk left under the empty id goes to the first new account in the order of the
            // options; later new accounts get fresh disks.
            if (accounts.contains(QString()))
                account.disk = accounts.take(QString()).disk;
            else
                account.disk = std::make_shared<CloudDisk>(newDiskId());
            accounts.insert(id, account);
        }
        Account &account = accounts[id];
        // A new account has an empty digest, so nothing is cleared for it; the same password as
        // before keeps the old tokens and sessions.
        if (!account.passwordDigest.isEmpty() && account.passwordDigest != sha256Hex(account.salt + password)) {
            // A new password ends the old sign-ins.
            account.tokens.clear();
            for (const QString &session : std::as_const(account.sessions))
                sessionOwners.remove(session);
            account.sessions.clear();
        }
        // A fresh salt and digest every start, also when the password is unchanged. New accounts
        // are written by the persistAll() in start(), not here.
        account.salt = randomHex(16);
        account.passwordDigest = sha256Hex(account.salt + password);
    }
    return true;
}

bool LocalCloud::persist(const QString &accountId)
{
    // An unknown account or a closed store counts as success, so commitChange() has nothing to
    // roll back.
    const auto found = accounts.find(accountId);
    if (found == accounts.end() || !store)
        return true;
    const CloudStore::Account row{accountId, loginJson(*found), found->disk};
    // The snapshot of what goes to the store besides the items: the compact sign-in JSON followed
    // by the compact disk header.
    const QByteArray written = QJsonDocument(row.login).toJson(QJsonDocument::Compact)
                               + QJsonDocument(row.disk->headerJson()).toJson(QJsonDocument::Compact);
    // Skips the store when neither the disk's items nor this snapshot changed since the last
    // successful write.
    if (!row.disk->hasChanges() && written == found->written)
        return true;
    QSet<QString> dropped;
    if (!store->write({row}, {}, &dropped))
        return false;
    // Updated only after a successful write, so a failed write is retried by the next persist() or
    // by the persistAll() in stop().
    found->written = written;
    // Contents no item refers to any more go only once the change that
    // dropped them is in the store. Uploads commit under the same lock, so
    // none is between its blob and its item here.
    for (const QString &hash : store->unused(dropped))
        QFile::remove(blobPath(hash));
    return true;
}

bool LocalCloud::persistAll(const QList<QPair<QString, QString>> &values)
{
    // Writes every account and the extra key-value pairs in one call; content dropped here is not
    // removed, dropUnusedBlobs() handles that at the next start.
    QList<CloudStore::Account> rows;
    for (auto it = accounts.begin(); it != accounts.end(); ++it)
        rows.append({it.key(), loginJson(*it), it->disk});
    if (!store->write(rows, values))
        return false;
    // The snapshots are refreshed only after the write succeeded, matching what persist() compares
    // against.
    for (auto it = accounts.begin(); it != accounts.end(); ++it)
        it->written = QJsonDocument(loginJson(*it)).toJson(QJsonDocument::Compact)
                      + QJsonDocument(it->disk->headerJson()).toJson(QJsonDocument::Compact);
    return true;
}

// Contents that no item uses: left by a kill between an upload's blob and
// its item, or by the removal of a blob that failed.
void LocalCloud::dropUnusedBlobs()
{
    // A file in the blob folder is kept only if some disk names it as a hash; every other file
    // there is removed.
    QSet<QString> used;
    for (const Account &account : std::as_const(accounts)) {
        for (const QString &hash : account.disk->blobHashes())
            used.insert(hash);
    }
    const QDir blobs(options.dataFolder + QLatin1Char('/') + QLatin1String(kBlobFolder));
    for (const QString &name : blobs.entryList(QDir::Files)) {
        if (!used.contains(name))
            QFile::remove(blobs.filePath(name));
    }
}

bool LocalCloud::writeInstanceFile()
{
    QSaveFile id(QDir(options.dataFolder).filePath(QString::fromLatin1(kInstanceFile)));
    // Only an absent file is written; an existing one is kept even if it holds another id.
    if (QFile::exists(id.fileName()))
        return true;
    // The id is written in Latin-1 with a trailing newline; a write of zero bytes counts as
    // failure.
    if (!id.open(QIODevice::WriteOnly) || id.write(instance.toLatin1() + '\n') <= 0 || !id.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(id.fileName(), id.errorString());
        return false;
    }
    return true;
}

void LocalCloud::historyChanged(const CloudDisk &disk, const QString &histId, const HttpRequest &request)
{
    if (!push)
        return;
    // The requester's HM_CU cookie goes along, so the hub knows which client caused the change.
    const QString from = request.cookie("HM_CU");
    // Inside a change the announcement waits for commitChange(), so a change that is rolled back
    // announces nothing.
    if (change) {
        change->announcements.append({disk.diskId(), histId, from});
        return;
    }
    // The queued call runs on the hub's thread, not on the server thread that handles the request.
    QMetaObject::invokeMethod(push, [hub = push, diskId = disk.diskId(), histId, from] {
        hub->historyChanged(diskId, histId, from);
    }, Qt::QueuedConnection);
}

void LocalCloud::beginChange(const QString &accountId)
{
    // An earlier change still open is ended first; at most one change exists at a time.
    endChange();
    change.emplace();
    change->account = accountId;
    // The copies share their data until changed, so taking them costs little. An account that does
    // not exist leaves `before` empty, and a rollback then removes the account again.
    change->sessionOwners = sessionOwners;
    const auto found = accounts.constFind(accountId);
    if (found != accounts.constEnd()) {
        change->before = *found;
        // begin() is called only for an existing account; a new account's disk has no journal to
        // undo.
        found->disk->begin();
    }
}

void LocalCloud::endChange()
{
    if (!change)
        return;
    const auto found = accounts.constFind(change->account);
    // The disk check matters: the account may have been re-inserted without a disk.
    if (found != accounts.constEnd() && found->disk)
        found->disk->end();
    change.reset();
}

bool LocalCloud::commitChange()
{
    // No open change is a success with nothing to write.
    if (!change)
        return true;
    const QString accountId = change->account;
    if (persist(accountId)) {
        // The announcements are copied out and the change ended before they are posted, so they go
        // out only after the state is in the store.
        const auto announcements = change->announcements;
        change->announcements.clear();
        endChange();
        for (const auto &[diskId, histId, from] : announcements) {
            QMetaObject::invokeMethod(push, [hub = push, diskId, histId, from] {
                hub->historyChanged(diskId, histId, from);
            }, Qt::QueuedConnection);
        }
        return true;
    }
    // On a failed write the account returns to its state before the request; the caller receives
    // false.
    rollBackChange();
    qWarning("a change of %s could not be saved and was undone", qPrintable(accountId));
    return false;
}

void LocalCloud::rollBackChange()
{
    if (!change)
        return;
    // As it was before the request: the disk by its journal, the sign-in
    // data by the copies taken (cheap: they share their data until changed).
    const QString accountId = change->account;
    const auto found = accounts.find(accountId);
    // The disk is rolled back by its own journal, because `before` points at the same CloudDisk
    // and restoring it alone would not undo the disk's edits.
    if (found != accounts.end() && found->disk)
        found->disk->rollBack();
    if (change->before)
        accounts.insert(accountId, *change->before);
    else
        accounts.remove(accountId);
    // Restores the whole session map, which also takes back sessions added or removed by the
    // request.
    sessionOwners = change->sessionOwners;
    change.reset();
}

QString LocalCloud::sessionAccount(const HttpRequest &request) const
{
    const QString cookie = request.cookie("HM_CU");
    // No cookie never matches an account, even one filed under the empty id.
    if (cookie.isEmpty())
        return QString();
    // The cookie is hashed before the lookup, so the sessions hold SHA-256 digests; an unknown
    // session gives an empty id.
    return sessionOwners.value(sha256Hex(cookie));
}
