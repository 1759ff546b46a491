#include "localcloud/localcloud.h"

#include "localcloud/pushhub.h"
#include "store/configstore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QUrl>

#include <cryptopp/sha.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

const char kStateFile[] = "state.json";
const char kBlobFolder[] = "blobs";
const char kIncomingFolder[] = "incoming";
const char kInstanceFile[] = "instance";
const int kStateVersion = 2;
// Sign-ins an account keeps at once; the oldest goes first.
const int kMaxSessions = 32;

enum ExitCode { ExitBadOptions = 1, ExitDataFolder = 2, ExitPort = 3, ExitDamagedData = 4 };

QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator *random = QRandomGenerator::system();
    for (char &byte : raw)
        byte = char(random->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QByteArray toJson(const QVariant &value)
{
    return QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
}

HttpReply jsonReply(const QVariant &value, int status = 200)
{
    return HttpReply::json(toJson(value), status);
}

HttpReply okReply()
{
    return jsonReply(QVariantMap{{QStringLiteral("result"), QStringLiteral("ok")}});
}

HttpReply notFound()
{
    return HttpReply::json("{\"result\":\"not found\"}", 404);
}

// The sync API's answer to a request without a valid sign-in.
HttpReply expired()
{
    return HttpReply::json("{\"result\":\"fail\",\"message\":\"login required\"}", 401);
}

HttpReply refusal(CloudDisk::Refusal why)
{
    switch (why) {
    case CloudDisk::Refusal::None:
        return okReply();
    case CloudDisk::Refusal::NotFound:
        return notFound();
    case CloudDisk::Refusal::NotAFolder:
        return HttpReply::json("{\"result\":\"fail\",\"message\":\"the target is not a folder\"}", 409);
    case CloudDisk::Refusal::NameTaken:
        return HttpReply::json("{\"result\":\"fail\",\"message\":\"the name exists already\"}", 409);
    case CloudDisk::Refusal::IntoItself:
        return HttpReply::json("{\"result\":\"fail\",\"message\":\"a folder cannot go into itself\"}", 409);
    case CloudDisk::Refusal::BadName:
        return HttpReply::json("{\"result\":\"fail\",\"message\":\"the name is not allowed\"}", 400);
    }
    return notFound();
}

// The file servers answer in X- headers; the status line is always 200.
HttpReply transferAnswer(int code)
{
    HttpReply reply;
    reply.header("X-CODE", QByteArray::number(code));
    reply.header("X-DESC", code == 200 ? "OK" : "FAIL");
    return reply;
}

// A 1x1 transparent GIF, the login server's keep-alive image.
const QByteArray &pixel()
{
    static const QByteArray bytes = QByteArray::fromHex(
        "47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b");
    return bytes;
}

QByteArray tokenBody(const QString &token)
{
    QJsonObject object;
    if (!token.isEmpty())
        object.insert(QStringLiteral("authToken"), token);
    else
        object.insert(QStringLiteral("result"), QStringLiteral("fail"));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

HttpReply webPage(const QString &path)
{
    const QByteArray title = "TavoCloud local cloud";
    const QByteArray body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head>"
                            "<body><h1>" + title + "</h1><p>"
                            + path.toHtmlEscaped().toUtf8()
                            + "</p><p>This page stands in for the service's web site.</p></body></html>";
    return HttpReply::text(body, "text/html; charset=utf-8");
}

QByteArray outcome(const QString &id, bool ok)
{
    if (id.isEmpty())
        return "400 no id";
    return ok ? QByteArray("200 OK") : QByteArray("404 wrong id or password");
}

bool isTransfer(const QString &path)
{
    return path.startsWith(QLatin1String("/file/d/")) || path.startsWith(QLatin1String("/file/u/"));
}

// Paths open without a sign-in: the web host's side endpoints and the
// update check, which runs before any sign-in and tells nothing about a disk.
bool isPublic(const QString &path)
{
    return path == QLatin1String("/info/host") || path == QLatin1String("/disk/api/1/version")
           || path.startsWith(QLatin1String("/runcel/")) || path.startsWith(QLatin1String("/ostra.front/"));
}

bool needsSession(const QString &path)
{
    return !isPublic(path) && (path.startsWith(QLatin1String("/disk/")) || path.startsWith(QLatin1String("/file/")));
}

} // namespace

// An upload's body on its way into the data folder: written to a file of
// its own in incoming/ and hashed as it arrives, renamed into blobs/ only
// when the whole body is in. A body that never completes leaves nothing.
class UploadSink : public HttpBodySink
{
public:
    UploadSink(LocalCloud *cloud, QString account, QString path, int fd)
        : cloud(cloud), account(std::move(account)), tempPath(std::move(path)), fd(fd)
    {
    }
    ~UploadSink() override
    {
        if (fd >= 0)
            ::close(fd);
        if (!tempPath.isEmpty())
            ::unlink(QFile::encodeName(tempPath).constData());
    }

    bool write(const char *data, size_t size) override
    {
        hasher.Update(reinterpret_cast<const CryptoPP::byte *>(data), size);
        bytes += qint64(size);
        while (size > 0) {
            const ssize_t written = ::write(fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                qWarning("upload: cannot write %s: %s", qPrintable(tempPath), strerror(errno));
                return false;
            }
            data += written;
            size -= size_t(written);
        }
        return true;
    }

    HttpReply finish(const HttpRequest &request) override
    {
        CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
        hasher.Final(digest);
        const QString hash = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
        if (::close(fd) != 0) {
            fd = -1;
            return transferAnswer(500);
        }
        fd = -1;
        HttpReply reply = cloud->commitUpload(request, account, tempPath, hash, bytes);
        tempPath.clear();   // moved into blobs/, or removed there
        return reply;
    }

private:
    LocalCloud *cloud;
    QString account;
    QString tempPath;
    int fd;
    qint64 bytes = 0;
    CryptoPP::SHA1 hasher;
};

LocalCloud::LocalCloud(QObject *parent)
    : QObject(parent)
{
    saveTimer.setSingleShot(true);
    connect(&saveTimer, &QTimer::timeout, this, [this] { save(); });
    versionInfo = {{QStringLiteral("stop"), QStringLiteral("N")},
                   {QStringLiteral("curver"), QStringLiteral("1.1.0.45")},
                   {QStringLiteral("updateurl"), QString()},
                   {QStringLiteral("urlsig"), QString()},
                   {QStringLiteral("updatefilesig"), QString()}};
}

LocalCloud::~LocalCloud()
{
    if (http) {
        http->stop();   // no request runs past here
        if (changed)
            save();
    }
    if (lockFd >= 0)
        ::close(lockFd);
}

bool LocalCloud::start(const Options &givenOptions)
{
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

    push = new PushHub(this);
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
        for (Account &account : accounts) {
            // The push server's address comes to the client with the account.
            account.disk->account.insert(QStringLiteral("server"), QStringLiteral("127.0.0.1"));
            account.disk->account.insert(QStringLiteral("port"), QString::number(push->serverPort()));
        }
    }
    if (!save()) {
        exit = ExitDataFolder;
        return false;
    }

    // Everything is loaded and every route answers: only now the port opens.
    http = std::make_unique<HttpServer>(HttpServer::Handlers{
        [this](const HttpRequest &request, std::unique_ptr<HttpBodySink> &sink) { return head(request, sink); },
        [this](const HttpRequest &request) { return answer(request); }});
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
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString LocalCloud::blobPath(const QString &hash) const
{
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
    if (options.dataFolder.isEmpty() || !QDir().mkpath(dir.filePath(QString::fromLatin1(kBlobFolder)))
        || !QDir().mkpath(dir.filePath(QString::fromLatin1(kIncomingFolder))))
        return cannot(QStringLiteral("cannot create the data folder %1"));
    // For the owner's eyes only, also when an earlier run or the umask made
    // it readable to others.
    for (const QString &folder : {QString(), QString::fromLatin1(kBlobFolder), QString::fromLatin1(kIncomingFolder)}) {
        if (::chmod(QFile::encodeName(dir.filePath(folder)).constData(), S_IRWXU) != 0)
            return cannot(QStringLiteral("cannot make the data folder %1 private"));
    }
    // One cloud per data folder: a second one would overwrite the first's
    // state. The kernel drops the lock with the process, also on a kill.
    lockFd = ::open(QFile::encodeName(dir.filePath(QStringLiteral("lock"))).constData(),
                    O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (lockFd < 0)
        return cannot(QStringLiteral("cannot write to the data folder %1"));
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0)
        return cannot(QStringLiteral("the data folder %1 is in use by another TavoLocalCloud"));
    QSaveFile probe(dir.filePath(QStringLiteral(".write-test")));
    if (!probe.open(QIODevice::WriteOnly) || probe.write("ok") != 2 || !probe.commit())
        return cannot(QStringLiteral("cannot write to the data folder %1"));
    QFile::remove(dir.filePath(QStringLiteral(".write-test")));
    // Uploads a kill cut short.
    QDir incoming(dir.filePath(QString::fromLatin1(kIncomingFolder)));
    for (const QString &name : incoming.entryList(QDir::Files | QDir::Hidden))
        incoming.remove(name);
    return true;
}

bool LocalCloud::load()
{
    const QDir dir(options.dataFolder);
    QFile file(dir.filePath(QString::fromLatin1(kStateFile)));
    if (!file.exists()) {
        instance = randomHex(16);
        return true;   // a fresh cloud
    }
    const auto damaged = [this, &file](const QString &why) {
        error = QStringLiteral("%1 is damaged (%2); it is left as it is").arg(file.fileName(), why);
        exit = ExitDamagedData;
        return false;
    };
    if (!file.open(QIODevice::ReadOnly))
        return damaged(file.errorString());
    QJsonParseError parseError;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll(), &parseError).object();
    if (parseError.error != QJsonParseError::NoError)
        return damaged(parseError.errorString());
    const int version = root.value(QStringLiteral("version")).toInt();
    if (version != 1 && version != kStateVersion)
        return damaged(QStringLiteral("unknown version"));

    const auto readAccount = [](const QJsonObject &object) {
        Account account;
        account.salt = object.value(QStringLiteral("salt")).toString();
        account.passwordDigest = object.value(QStringLiteral("password")).toString();
        const QJsonObject tokens = object.value(QStringLiteral("tokens")).toObject();
        for (auto token = tokens.begin(); token != tokens.end(); ++token)
            account.tokens.insert(token.key(), token.value().toString());
        for (const QJsonValue &session : object.value(QStringLiteral("sessions")).toArray())
            account.sessions.append(session.toString());
        return account;
    };

    QMutexLocker locker(&mutex);
    if (version == 1) {
        // The first format held one disk that every account shared. It goes
        // to the account the cloud is started for when that one had
        // signed in before, else to the first; the others start empty.
        auto disk = std::make_shared<CloudDisk>();
        if (!disk->fromJson(root))
            return damaged(QStringLiteral("no tree"));
        const QJsonObject logins = root.value(QStringLiteral("logins")).toObject();
        QString owner = logins.isEmpty() ? QString() : logins.begin().key();
        for (const auto &given : std::as_const(options.accounts)) {
            if (logins.contains(given.first)) {
                owner = given.first;
                break;
            }
        }
        for (auto it = logins.begin(); it != logins.end(); ++it) {
            Account account = readAccount(it.value().toObject());
            account.disk = it.key() == owner ? disk : nullptr;
            accounts.insert(it.key(), account);
        }
        for (auto it = accounts.begin(); it != accounts.end(); ++it) {
            if (!it->disk)
                it->disk = std::make_shared<CloudDisk>(newDiskId());
        }
        if (owner.isEmpty())
            accounts.insert(QString(), Account{QString(), QString(), {}, {}, disk});   // kept for a later account
        instance = randomHex(16);
        // Blobs of that format were made readable to everyone.
        QDir blobs(dir.filePath(QString::fromLatin1(kBlobFolder)));
        for (const QString &name : blobs.entryList(QDir::Files))
            ::chmod(QFile::encodeName(blobs.filePath(name)).constData(), S_IRUSR | S_IWUSR);
        qInfo("upgraded the data folder %s to format %d; its disk now belongs to the account %s",
              qPrintable(options.dataFolder), kStateVersion, owner.isEmpty() ? "added next" : qPrintable(owner));
        changed = true;
    } else {
        instance = root.value(QStringLiteral("instance")).toString();
        if (instance.isEmpty())
            instance = randomHex(16);
        const QJsonObject stored = root.value(QStringLiteral("accounts")).toObject();
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            const QJsonObject object = it.value().toObject();
            Account account = readAccount(object);
            account.disk = std::make_shared<CloudDisk>();
            if (!account.disk->fromJson(object.value(QStringLiteral("disk")).toObject()))
                return damaged(QStringLiteral("the disk of %1 has no tree").arg(it.key()));
            accounts.insert(it.key(), account);
        }
    }
    for (auto it = accounts.begin(); it != accounts.end(); ++it) {
        for (const QString &hash : it->disk->blobHashes()) {
            if (!QFile::exists(blobPath(hash)))
                return damaged(QStringLiteral("the content %1 is missing").arg(hash));
        }
        for (const QString &session : std::as_const(it->sessions))
            sessionOwners.insert(session, it.key());
    }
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
            if (accounts.contains(QString()))
                account.disk = accounts.take(QString()).disk;
            else
                account.disk = std::make_shared<CloudDisk>(newDiskId());
            accounts.insert(id, account);
        }
        Account &account = accounts[id];
        if (!account.passwordDigest.isEmpty() && account.passwordDigest != sha256Hex(account.salt + password)) {
            // A new password ends the old sign-ins.
            account.tokens.clear();
            for (const QString &session : std::as_const(account.sessions))
                sessionOwners.remove(session);
            account.sessions.clear();
        }
        account.salt = randomHex(16);
        account.passwordDigest = sha256Hex(account.salt + password);
    }
    return true;
}

bool LocalCloud::save()
{
    QMutexLocker locker(&mutex);
    changed = false;
    const QDir dir(options.dataFolder);
    QSet<QString> kept;
    QJsonObject stored;
    for (auto it = accounts.begin(); it != accounts.end(); ++it) {
        // The account's usage follows the stored files (the tray shows it).
        QVariantMap quota = it->disk->account.value(QStringLiteral("quota_info")).toMap();
        quota.insert(QStringLiteral("used"), it->disk->usedBytes());
        it->disk->account.insert(QStringLiteral("quota_info"), quota);
        for (const QString &hash : it->disk->blobHashes())
            kept.insert(hash);
        QJsonObject tokens;
        for (auto token = it->tokens.begin(); token != it->tokens.end(); ++token)
            tokens.insert(token.key(), token.value());
        stored.insert(it.key(), QJsonObject{{QStringLiteral("salt"), it->salt},
                                            {QStringLiteral("password"), it->passwordDigest},
                                            {QStringLiteral("tokens"), tokens},
                                            {QStringLiteral("sessions"), QJsonArray::fromStringList(it->sessions)},
                                            {QStringLiteral("disk"), it->disk->toJson()}});
    }
    const QJsonObject root{{QStringLiteral("version"), kStateVersion},
                           {QStringLiteral("instance"), instance},
                           {QStringLiteral("accounts"), stored}};
    const auto cannot = [this](const QFileDevice &file) {
        error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        qWarning("%s", qPrintable(error));
        changed = true;
        return false;
    };
    // Written whole to a new file that then replaces the old one: a kill
    // leaves either state, never a mix.
    QSaveFile file(dir.filePath(QString::fromLatin1(kStateFile)));
    const QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Indented);
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit())
        return cannot(file);
    QSaveFile id(dir.filePath(QString::fromLatin1(kInstanceFile)));
    if (!QFile::exists(id.fileName())) {
        if (!id.open(QIODevice::WriteOnly) || id.write(instance.toLatin1() + '\n') <= 0 || !id.commit())
            return cannot(id);
    }
    // Contents no item refers to any more go only after the state that
    // dropped them is on disk. Uploads commit under the same lock, so none
    // is between its blob and its item here.
    const QStringList blobs = QDir(dir.filePath(QString::fromLatin1(kBlobFolder))).entryList(QDir::Files);
    for (const QString &name : blobs) {
        if (!kept.contains(name))
            QFile::remove(blobPath(name));
    }
    return true;
}

void LocalCloud::markChanged()
{
    changed = true;
    QMetaObject::invokeMethod(this, [this] {
        if (!saveTimer.isActive())
            saveTimer.start(saveDelayMs);
    }, Qt::QueuedConnection);
}

void LocalCloud::historyChanged(const CloudDisk &disk, const QString &histId, const HttpRequest &request)
{
    markChanged();
    if (!push)
        return;
    const QString from = request.cookie("HM_CU");
    QMetaObject::invokeMethod(push, [hub = push, diskId = disk.diskId(), histId, from] {
        hub->historyChanged(diskId, histId, from);
    }, Qt::QueuedConnection);
}

QString LocalCloud::sessionAccount(const HttpRequest &request) const
{
    const QString cookie = request.cookie("HM_CU");
    if (cookie.isEmpty())
        return QString();
    return sessionOwners.value(sha256Hex(cookie));
}

// --- the HTTP side ----------------------------------------------------------

std::optional<HttpReply> LocalCloud::head(const HttpRequest &request, std::unique_ptr<HttpBodySink> &sink)
{
    const QString &path = request.path;
    if (!path.startsWith(QLatin1String("/file/u/")))
        return std::nullopt;
    QMutexLocker locker(&mutex);
    const QString account = sessionAccount(request);
    if (account.isEmpty())
        return transferAnswer(401);
    if (std::optional<HttpReply> refused = checkUpload(request, *accounts[account].disk, false))
        return refused;
    QByteArray name = QFile::encodeName(options.dataFolder + QLatin1Char('/') + QLatin1String(kIncomingFolder)
                                        + QStringLiteral("/upload-XXXXXX"));
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        qWarning("upload: cannot create a file in %s: %s", qPrintable(options.dataFolder), strerror(errno));
        return transferAnswer(500);
    }
    sink = std::make_unique<UploadSink>(this, account, QFile::decodeName(name), fd);
    return std::nullopt;
}

HttpReply LocalCloud::answer(const HttpRequest &request)
{
    const QString &path = request.path;
    if (path.startsWith(QLatin1String("/accounts/")))
        return loginRoute(request);
    if (path == QLatin1String("/localcloud/instance"))
        return HttpReply::text(instance.toLatin1() + '\n');
    if (path == QLatin1String("/runcel/opencounter/Open.do") || path.startsWith(QLatin1String("/ostra.front/")))
        return HttpReply::text("OK");
    if (path == QLatin1String("/info/host"))
        // No label: the client puts a label in front of the API host, and
        // "<label>.127.0.0.1" names no host.
        return HttpReply::text("\n");
    if (path == QLatin1String("/disk/api/1/version")) {
        QMutexLocker locker(&mutex);
        return jsonReply(versionInfo);
    }
    if (!needsSession(path))
        return request.method == "GET" ? webPage(path) : notFound();

    QMutexLocker locker(&mutex);
    const QString account = sessionAccount(request);
    if (account.isEmpty())
        return isTransfer(path) ? transferAnswer(401) : expired();
    return diskRoute(request, account);
}

HttpReply LocalCloud::diskRoute(const HttpRequest &request, const QString &accountId)
{
    CloudDisk &disk = *accounts[accountId].disk;
    const QString &path = request.path;
    const auto param = [&request](const char *key) { return request.param(key); };
    const QUrlQuery form = request.form();
    const auto field = [&form](const char *key) {
        return form.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    const auto changedWith = [&](const QString &fileCode, const QString &folderCode, const QString &id) {
        disk.record(fileCode, folderCode, id);
        historyChanged(disk, QString::number(disk.currentHistoryId()), request);
    };

    if (path.startsWith(QLatin1String("/file/d/")))
        return download(request, disk);
    if (path.startsWith(QLatin1String("/file/u/")))
        return transferAnswer(400);   // an upload comes through its sink

    // History.
    if (path == QLatin1String("/disk/api/1/history") || path == QLatin1String("/disk/api/1/history/async")) {
        const QString hmode = param("hmode").isEmpty() ? QStringLiteral("ES") : param("hmode");
        const qint64 after = param("histid").toLongLong();
        int length = param("length").toInt();
        if (length <= 0)
            length = 100;
        QVariantList list;
        int total = 0;
        for (const QVariantMap &entry : disk.history(hmode)) {
            if (entry.value(QStringLiteral("histid")).toLongLong() <= after)
                continue;
            ++total;
            if (list.size() < length)
                list.append(entry);
        }
        // A page lists newest first: the oldest `length` entries after
        // histid, the newest of them at the front.
        std::reverse(list.begin(), list.end());
        return jsonReply(QVariantMap{{QStringLiteral("totalCnt"), total}, {QStringLiteral("list"), list}});
    }
    if (path == QLatin1String("/disk/api/0/history/cnt") || path == QLatin1String("/disk/api/0/history/cnt/async")) {
        const qint64 after = param("historyid").toLongLong();
        int count = 0;
        for (const QVariantMap &entry : disk.history(param("hmode")))
            count += entry.value(QStringLiteral("histid")).toLongLong() > after ? 1 : 0;
        return HttpReply::json(QByteArray::number(count));
    }
    if (path == QLatin1String("/disk/api/0/history/current") || path == QLatin1String("/disk/api/0/history/current/async"))
        return HttpReply::json(QByteArray::number(disk.currentHistoryId()));
    if (path == QLatin1String("/disk/api/0/history/current/check")) {
        return jsonReply(QVariantMap{{QStringLiteral("async"), false},
                                     {QStringLiteral("current"), disk.currentHistoryId()},
                                     {QStringLiteral("now"), QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))}});
    }
    if (path == QLatin1String("/disk/api/0/history/dummy")) {
        historyChanged(disk, disk.append(QStringLiteral("E00"), QVariantMap()), request);
        return okReply();
    }
    if (path == QLatin1String("/disk/api/0/history/taskid")) {
        markChanged();
        return HttpReply::json('"' + disk.newTaskId().toUtf8() + '"');
    }

    // Metadata: ".../metadata/<id>" for an item, ".../metadata/<id>/" for a
    // folder with one page of its contents.
    static const QRegularExpression metadata(QStringLiteral("^/disk/api/2/metadata/([^/]+)(/?)$"));
    const QRegularExpressionMatch meta = metadata.match(path);
    if (meta.hasMatch()) {
        const CloudDisk::Item *found = disk.find(meta.captured(1));
        if (!found)
            return notFound();
        QVariantMap info = disk.meta(*found);
        if (meta.captured(2).isEmpty())
            return jsonReply(QVariantMap{{QStringLiteral("metaInfo"), info}});
        const QList<CloudDisk::Item> contents = disk.childrenOf(found->id);
        const int page = qMax(1, param("to").toInt());
        const int length = param("length").isEmpty() ? int(contents.size()) : qMax(1, param("length").toInt());
        QVariantList list;
        for (qsizetype i = qsizetype(page - 1) * length; i < contents.size() && i < qsizetype(page) * length; ++i)
            list.append(disk.meta(contents.at(i)));
        info.insert(QStringLiteral("contents"), list);
        info.insert(QStringLiteral("countContents"), int(contents.size()));
        return jsonReply(QVariantMap{{QStringLiteral("metaInfo"), info},
                                     {QStringLiteral("status"), QStringLiteral("N")},
                                     {QStringLiteral("parentId"), found->parentId},
                                     {QStringLiteral("sync_request_interval"), 0}});
    }

    // Moves and renames.
    if (path == QLatin1String("/disk/api/0/file/move") || path == QLatin1String("/disk/api/0/folder/move")
        || path == QLatin1String("/disk/api/0/fileops/move")) {
        const QString id = param("fileid").isEmpty() ? param("folderid") : param("fileid");
        const CloudDisk::Refusal why = disk.move(id, param("target"));
        if (why != CloudDisk::Refusal::None)
            return refusal(why);
        changedWith(QStringLiteral("EF3"), QStringLiteral("ED3"), id);
        return okReply();
    }
    if (path == QLatin1String("/disk/api/0/file/rename") || path == QLatin1String("/disk/api/0/folder/rename")) {
        const bool file = path.contains(QLatin1String("/file/"));
        QString name = file ? param("filename") : param("foldername");
        if (file && !param("extension").isEmpty())
            name += QLatin1Char('.') + param("extension");
        const QString id = file ? param("fileid") : param("folderid");
        const CloudDisk::Item *item = disk.find(id);
        if (!item || item->isDir == file)
            return notFound();
        const CloudDisk::Refusal why = disk.rename(id, name);
        if (why != CloudDisk::Refusal::None)
            return refusal(why);
        changedWith(QStringLiteral("EF6"), QStringLiteral("ED6"), id);
        return okReply();
    }

    // Copies, folder creation and deletes (form POSTs).
    if (path == QLatin1String("/disk/api/0/file/copy")) {
        QString id;
        const CloudDisk::Refusal why = disk.copy(field("fileid"), field("targetfolderid"), field("filenm"), &id);
        if (why != CloudDisk::Refusal::None)
            return refusal(why);
        changedWith(QStringLiteral("EF2"), QStringLiteral("ED2"), id);
        const QVariantMap info = disk.meta(*disk.find(id));
        return jsonReply(QVariantMap{{QStringLiteral("file"), info}, {QStringLiteral("metaInfo"), info}});
    }
    if (path == QLatin1String("/disk/api/0/fileops/copy")) {
        QStringList copied;
        for (const char *key : {"folderid", "fileid"}) {
            const QString from = field(key);
            if (from.isEmpty())
                continue;
            QString id;
            const CloudDisk::Refusal why = disk.copy(from, field("targetfolderid"), QString(), &id);
            if (why != CloudDisk::Refusal::None)
                return refusal(why);
            changedWith(QStringLiteral("EF2"), QStringLiteral("ED2"), id);
            copied.append(id);
        }
        return jsonReply(QVariantMap{{QStringLiteral("result"), QStringLiteral("ok")}, {QStringLiteral("ids"), copied}});
    }
    if (path == QLatin1String("/disk/api/0/fileops/check_folder")) {
        const QString parent = field("folderid");
        const QString name = field("foldername");
        // An existing folder of that name is the answer; a file of it is not.
        QString id = disk.childNamed(parent, name);
        if (!id.isEmpty() && !disk.find(id)->isDir)
            return refusal(CloudDisk::Refusal::NameTaken);
        if (id.isEmpty()) {
            CloudDisk::Refusal why = CloudDisk::Refusal::None;
            id = disk.addFolder(parent, name, &why);
            if (id.isEmpty())
                return refusal(why);
            changedWith(QStringLiteral("EF0"), QStringLiteral("ED0"), id);
        }
        return jsonReply(QVariantMap{{QStringLiteral("folder"), disk.meta(*disk.find(id))}});
    }
    if (path == QLatin1String("/disk/api/0/fileops/delete")) {
        const bool isFile = !field("fileid").isEmpty();
        const QString id = isFile ? field("fileid") : field("folderid");
        const CloudDisk::Item *item = disk.find(id);
        bool removed = false;
        if (item && id != disk.rootId()) {
            const CloudDisk::Item gone = *item;
            removed = disk.remove(id);
            // The entry names the item as it was.
            QVariantMap fields{{QStringLiteral("folderid"), gone.isDir ? gone.id : gone.parentId}};
            if (gone.isDir) {
                fields.insert(QStringLiteral("foldername"), gone.name);
            } else {
                fields.insert(QStringLiteral("fileid"), gone.id);
                const qsizetype dot = gone.name.lastIndexOf(QLatin1Char('.'));
                const bool split = dot >= 0 && dot < gone.name.size() - 1;
                fields.insert(QStringLiteral("filename"), split ? gone.name.left(dot) : gone.name);
                fields.insert(QStringLiteral("extension"), split ? gone.name.mid(dot + 1) : QString());
            }
            historyChanged(disk, disk.append(gone.isDir ? QStringLiteral("ED4") : QStringLiteral("EF4"), fields),
                           request);
        }
        // Answered per item; a missing one makes the whole answer partial.
        const QVariantMap items{{id, QVariantList{removed ? 200 : 404}}};
        return jsonReply(QVariantMap{{isFile ? QStringLiteral("file") : QStringLiteral("folder"), items}},
                         removed ? 200 : 206);
    }

    // Shares.
    if (path == QLatin1String("/disk/api/0/drop")) {
        const QString id = param("folderid");
        if (!disk.has(id))
            return notFound();
        if (param("deleteyn") == QLatin1String("Y")) {
            const CloudDisk::Item gone = *disk.find(id);
            disk.remove(id);
            historyChanged(disk, disk.append(QStringLiteral("ED4"), {{QStringLiteral("folderid"), gone.id},
                                                                     {QStringLiteral("foldername"), gone.name}}),
                           request);
        } else {
            disk.setShare(id, QStringLiteral("N"), QString());
            markChanged();
        }
        return okReply();
    }
    if (path == QLatin1String("/disk/api/0/withdraw")) {
        const QString id = param("folderid");
        if (!disk.has(id))
            return notFound();
        disk.setShare(id, QStringLiteral("N"), QStringLiteral("N"));
        markChanged();
        return jsonReply(QVariantMap{{QStringLiteral("data"), QVariantMap{{QStringLiteral("folderId"), id}}}});
    }
    if (path == QLatin1String("/disk/api/0/shareinfo")) {
        QVariantList shared;
        for (const CloudDisk::Item &child : disk.childrenOf(param("folderid"))) {
            if (child.isDir && child.shareRootYn.compare(QLatin1String("Y"), Qt::CaseInsensitive) == 0)
                shared.append(child.id);
        }
        return jsonReply(QVariantMap{{QStringLiteral("data"), QVariantMap{{QStringLiteral("folderIdList"), shared}}}});
    }
    if (path == QLatin1String("/file/c.json"))
        return jsonReply(QVariantMap{{QStringLiteral("uploadpath"), origin()}});

    // Account and devices. Each PC that registers gets a device record of
    // its own, so one PC's unsync ("N") never reads as the removal of another.
    if (path == QLatin1String("/disk/api/0/account/info")) {
        QVariantMap info = disk.account;
        QVariantMap quota = info.value(QStringLiteral("quota_info")).toMap();
        quota.insert(QStringLiteral("used"), disk.usedBytes());
        info.insert(QStringLiteral("quota_info"), quota);
        return jsonReply(info);
    }
    if (path == QLatin1String("/disk/api/0/device/add")) {
        markChanged();
        return jsonReply(disk.addDevice(param("name")));
    }
    if (path == QLatin1String("/disk/api/0/device/info")) {
        const auto found = disk.devices.constFind(param("device_id"));
        return found == disk.devices.constEnd() ? notFound() : jsonReply(*found);
    }
    if (path == QLatin1String("/disk/api/0/device/update")) {
        const auto found = disk.devices.find(param("id"));
        if (found == disk.devices.end())
            return notFound();
        found->insert(QStringLiteral("name"), param("name"));
        found->insert(QStringLiteral("status"), param("status"));
        markChanged();
        return jsonReply(*found);
    }
    if (path == QLatin1String("/disk/api/0/noti/call") || path == QLatin1String("/disk/api/0/device/feed")
        || path == QLatin1String("/disk/api/0/upload/complete") || path == QLatin1String("/file/api/0/check")
        || path.startsWith(QLatin1String("/disk/log/")))
        return okReply();
    return notFound();
}

// /file/d/<folder>/<file>/ or, resumed, /file/d/<folder>/<file>/<revision>/
// with the start in X-FILE-SEEK-POS; a Range of bytes is served as well.
HttpReply LocalCloud::download(const HttpRequest &request, CloudDisk &disk)
{
    const QStringList parts = request.path.mid(8).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const CloudDisk::Item *file = parts.size() >= 2 ? disk.find(parts.at(1)) : nullptr;
    if (!file || file->isDir)
        return transferAnswer(404);
    if (parts.size() >= 3 && parts.at(2) != file->revision)
        return transferAnswer(412);
    const int fd = ::open(QFile::encodeName(blobPath(file->hash)).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        qWarning("download: the content of %s cannot be read", qPrintable(file->id));
        return transferAnswer(500);
    }
    const qint64 size = qint64(info.st_size);
    qint64 start = parts.size() >= 3 ? request.header("X-FILE-SEEK-POS").toLongLong() : 0;
    qint64 end = size;   // one past the last byte
    int status = 200;
    static const QRegularExpression range(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const QRegularExpressionMatch ranged = range.match(QString::fromLatin1(request.header("Range")).trimmed());
    if (ranged.hasMatch() && !(ranged.captured(1).isEmpty() && ranged.captured(2).isEmpty())) {
        if (ranged.captured(1).isEmpty()) {
            start = qMax<qint64>(0, size - ranged.captured(2).toLongLong());
        } else {
            start = ranged.captured(1).toLongLong();
            if (!ranged.captured(2).isEmpty())
                end = qMin(size, ranged.captured(2).toLongLong() + 1);
        }
        if (start >= size || start >= end) {
            ::close(fd);
            HttpReply reply = transferAnswer(416);
            reply.status = 416;
            reply.header("Content-Range", "bytes */" + QByteArray::number(size));
            return reply;
        }
        status = 206;
    }
    start = qBound<qint64>(0, start, size);
    HttpReply reply = transferAnswer(200);
    reply.status = status;
    if (status == 206)
        reply.header("Content-Range", "bytes " + QByteArray::number(start) + '-' + QByteArray::number(end - 1) + '/'
                                          + QByteArray::number(size));
    reply.header("Content-Type", "application/octet-stream");
    reply.header("X-RAWFILENAME", QUrl::toPercentEncoding(file->name));
    reply.header("X-REVISIONID", file->revision.toUtf8());
    reply.header("X-FILEMODIFIED", file->modified.toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss")).toUtf8());
    reply.header("ETAG", file->hash.toUtf8());
    reply.fd = fd;
    reply.offset = start;
    reply.length = end - start;
    return reply;
}

// The checks of an upload that its head decides; final: run again once the
// body is in, since the tree may have changed meanwhile.
std::optional<HttpReply> LocalCloud::checkUpload(const HttpRequest &request, CloudDisk &disk, bool final)
{
    Q_UNUSED(final)
    if (request.method != "POST")
        return transferAnswer(400);
    const QString folder = QString::fromUtf8(request.header("X-FOLDERID"));
    const QString name = QUrl::fromPercentEncoding(request.header("X-FILENAME"));
    const CloudDisk::Item *parent = disk.find(folder);
    if (!parent || !parent->isDir)
        return transferAnswer(404);
    if (!CloudDisk::validName(name))
        return transferAnswer(400);
    const QString id = disk.childNamed(folder, name);
    if (id.isEmpty())
        return std::nullopt;
    const CloudDisk::Item &existing = *disk.find(id);
    if (existing.isDir)
        return transferAnswer(409);
    const bool overwrite = request.header("X-UPLOADMODE") == "OVERWRITE";
    if (!overwrite) {
        HttpReply reply = transferAnswer(409);
        reply.header("X-REVISIONID", existing.revision.toUtf8());
        return reply;
    }
    const bool forced = request.param("fix") == QLatin1String("1");
    if (!forced && QString::fromUtf8(request.header("X-REVISIONID")) != existing.revision)
        return transferAnswer(422);
    return std::nullopt;
}

HttpReply LocalCloud::commitUpload(const HttpRequest &request, const QString &accountId, const QString &tempPath,
                                   const QString &hash, qint64 bytes)
{
    QMutexLocker locker(&mutex);
    const auto drop = [&tempPath] { ::unlink(QFile::encodeName(tempPath).constData()); };
    auto account = accounts.find(accountId);
    if (account == accounts.end()) {
        drop();
        return transferAnswer(401);
    }
    CloudDisk &disk = *account->disk;
    if (std::optional<HttpReply> refused = checkUpload(request, disk, true)) {
        drop();
        return *refused;
    }
    const QByteArray announced = request.header("X-CONTENT-LENGTH");
    if (!announced.isEmpty() && announced.toLongLong() != bytes) {
        drop();
        return transferAnswer(400);
    }
    const QString blob = blobPath(hash);
    if (QFile::exists(blob)) {
        drop();
    } else if (::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(blob).constData()) != 0) {
        qWarning("upload: cannot keep %s: %s", qPrintable(blob), strerror(errno));
        drop();
        return transferAnswer(500);
    }
    const QString folder = QString::fromUtf8(request.header("X-FOLDERID"));
    const QString name = QUrl::fromPercentEncoding(request.header("X-FILENAME"));
    QString id = disk.childNamed(folder, name);
    if (!id.isEmpty()) {
        disk.replaceContent(id, hash, bytes);
        disk.record(QStringLiteral("EF1"), QStringLiteral("ED1"), id);
    } else {
        id = disk.addFile(folder, name, hash, bytes);
        disk.record(QStringLiteral("EF0"), QStringLiteral("ED0"), id);
    }
    historyChanged(disk, QString::number(disk.currentHistoryId()), request);
    HttpReply reply = transferAnswer(200);
    reply.header("X-FILEID", id.toUtf8());
    reply.header("X-REVISIONID", disk.find(id)->revision.toUtf8());
    return reply;
}

// --- the login server -------------------------------------------------------

bool LocalCloud::passwordMatches(const QString &id, const QString &password) const
{
    const auto found = accounts.constFind(id);
    return !id.isEmpty() && found != accounts.constEnd() && !password.isEmpty() && !found->passwordDigest.isEmpty()
           && found->passwordDigest == sha256Hex(found->salt + password);
}

HttpReply LocalCloud::loginAnswer(const QByteArray &code, const QByteArray &body, const QByteArray &contentType,
                                  const QString &accountId)
{
    HttpReply reply = HttpReply::text(body, contentType);
    reply.header("X-TavoLogin-Error", code);
    if (!code.startsWith("200"))
        return reply;
    // A session of its own for every sign-in: the sync API and the file
    // servers know the account by it, the push server the client.
    for (const QByteArray name : {"TS", "HTS", "HM_CU", "PROF", "ALID"}) {
        const QString value = randomHex(16);
        reply.header("Set-Cookie", name + '=' + value.toLatin1() + "; Path=/; HttpOnly");
        if (name == "HM_CU") {
            Account &account = accounts[accountId];
            const QString digest = sha256Hex(value);
            account.sessions.append(digest);
            sessionOwners.insert(digest, accountId);
            while (account.sessions.size() > kMaxSessions)
                sessionOwners.remove(account.sessions.takeFirst());
        }
    }
    markChanged();
    return reply;
}

HttpReply LocalCloud::loginRoute(const HttpRequest &request)
{
    const QString &path = request.path;
    const QString id = request.formField("id");
    const QString device = request.formField("udid");
    QMutexLocker locker(&mutex);
    if (path == QLatin1String("/accounts/login.do")) {
        const bool ok = passwordMatches(id, request.formField("pw"));
        return loginAnswer(outcome(id, ok), "<html></html>", "text/html", id);
    }
    if (path == QLatin1String("/accounts/pccreateauthtoken.do")) {
        const bool ok = passwordMatches(id, request.formField("pw")) && !device.isEmpty();
        QString token;
        if (ok) {
            Account &account = accounts[id];
            // One token per device: a new sign-in of the device ends its old one.
            for (auto it = account.tokens.begin(); it != account.tokens.end();)
                it = it.value() == device ? account.tokens.erase(it) : std::next(it);
            token = randomHex(24);
            account.tokens.insert(sha256Hex(token), device);
            markChanged();
        }
        return loginAnswer(outcome(id, ok), tokenBody(token), "application/json; charset=utf-8", id);
    }
    if (path == QLatin1String("/accounts/pcauthtoken.do")) {
        const QString token = request.formField("authtoken");
        const auto found = accounts.constFind(id);
        const bool ok = !id.isEmpty() && found != accounts.constEnd() && !token.isEmpty() && !device.isEmpty()
                        && found->tokens.value(sha256Hex(token)) == device;
        return loginAnswer(outcome(id, ok), tokenBody(ok ? token : QString()), "application/json; charset=utf-8", id);
    }
    if (path == QLatin1String("/accounts/deleteauthtoken.do")) {
        const QString token = request.formField("authtoken");
        auto found = accounts.find(id);
        if (!id.isEmpty() && found != accounts.end() && !device.isEmpty()
            && found->tokens.value(sha256Hex(token)) == device) {
            found->tokens.remove(sha256Hex(token));
            markChanged();
        }
        return HttpReply::json("{}");
    }
    if (path == QLatin1String("/accounts/auth.gif")) {
        HttpReply reply = HttpReply::text(pixel(), "image/gif");
        reply.header("X-TavoLogin-Error", "200 OK");
        return reply;
    }
    if (path == QLatin1String("/accounts/logout.do")) {
        const QString cookie = request.cookie("HM_CU");
        const QString owner = sessionOwners.take(sha256Hex(cookie));
        if (!owner.isEmpty()) {
            accounts[owner].sessions.removeAll(sha256Hex(cookie));
            markChanged();
        }
        return HttpReply::text("bye");
    }
    return webPage(path);
}
