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
#include <QSaveFile>
#include <QSet>
#include <QUrl>

namespace {

const char kStateFile[] = "state.json";
const char kBlobFolder[] = "blobs";
const int kStateVersion = 1;
// Uploads are kept whole in memory; a bigger one is refused, never cut.
const qint64 kMaxUpload = qint64(1) << 30;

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

QString formField(const StandInRequest &request, const QString &name)
{
    return request.form().queryItemValue(name, QUrl::FullyDecoded);
}

QString cookie(const StandInRequest &request, const QByteArray &name)
{
    const QList<QByteArray> pairs = request.header("Cookie").split(';');
    for (const QByteArray &pair : pairs) {
        const QByteArray trimmed = pair.trimmed();
        if (trimmed.startsWith(name + '='))
            return QString::fromLatin1(trimmed.mid(name.size() + 1));
    }
    return QString();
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

StandInReply webPage(const QString &path)
{
    const QByteArray title = "TavoCloud local cloud";
    const QByteArray body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head>"
                            "<body><h1>" + title + "</h1><p>"
                            + path.toHtmlEscaped().toUtf8()
                            + "</p><p>This page stands in for the service's web site.</p></body></html>";
    return StandInReply::text(body, "text/html; charset=utf-8");
}

QJsonObject itemToJson(const SyncApiStandIn::Item &item)
{
    return QJsonObject{{QStringLiteral("id"), item.id},
                       {QStringLiteral("parentId"), item.parentId},
                       {QStringLiteral("name"), item.name},
                       {QStringLiteral("isDir"), item.isDir},
                       {QStringLiteral("bytes"), double(item.bytes)},
                       {QStringLiteral("hash"), item.hash},
                       {QStringLiteral("revision"), item.revision},
                       {QStringLiteral("modified"), item.modified.toUTC().toString(Qt::ISODateWithMs)},
                       {QStringLiteral("shareRootYn"), item.shareRootYn},
                       {QStringLiteral("shareyn"), item.shareyn},
                       {QStringLiteral("shareid"), item.shareid},
                       {QStringLiteral("disable"), item.disable}};
}

SyncApiStandIn::Item itemFromJson(const QJsonObject &object)
{
    SyncApiStandIn::Item item;
    item.id = object.value(QStringLiteral("id")).toString();
    item.parentId = object.value(QStringLiteral("parentId")).toString();
    item.name = object.value(QStringLiteral("name")).toString();
    item.isDir = object.value(QStringLiteral("isDir")).toBool();
    item.bytes = qint64(object.value(QStringLiteral("bytes")).toDouble());
    item.hash = object.value(QStringLiteral("hash")).toString();
    item.revision = object.value(QStringLiteral("revision")).toString();
    item.modified = QDateTime::fromString(object.value(QStringLiteral("modified")).toString(), Qt::ISODateWithMs)
                        .toLocalTime();
    item.shareRootYn = object.value(QStringLiteral("shareRootYn")).toString(QStringLiteral("N"));
    item.shareyn = object.value(QStringLiteral("shareyn")).toString(QStringLiteral("N"));
    item.shareid = object.value(QStringLiteral("shareid")).toString();
    item.disable = object.value(QStringLiteral("disable")).toBool();
    return item;
}

} // namespace

LocalCloud::LocalCloud(QObject *parent)
    : QObject(parent)
{
    saveTimer.setSingleShot(true);
    connect(&saveTimer, &QTimer::timeout, this, [this] { save(); });
    // The stand-in records every request; a server that runs for days must
    // not keep them.
    trimTimer.setInterval(2000);
    connect(&trimTimer, &QTimer::timeout, this, [this] {
        if (model)
            model->http().clearRequests();
    });
}

LocalCloud::~LocalCloud()
{
    if (model) {
        model->setChangeHandler(nullptr);
        if (changed)
            save();
        model.reset();   // stops the server thread before the hub goes
    }
}

bool LocalCloud::start(const Options &givenOptions)
{
    options = givenOptions;
    if (options.account.isEmpty() && !options.password.isEmpty()) {
        error = QStringLiteral("a password needs an account name");
        exit = ExitBadOptions;
        return false;
    }
    if (!openDataFolder())
        return false;

    model = std::make_unique<SyncApiStandIn>(options.httpPort);
    if (!model->http().isListening()) {
        error = QStringLiteral("cannot listen on 127.0.0.1:%1 (is the port busy?)").arg(options.httpPort);
        exit = ExitPort;
        model.reset();
        return false;
    }
    push = new PushHub(this);
    if (!push->start(options.pushPort)) {
        error = QStringLiteral("cannot listen on 127.0.0.1:%1 for the push server (is the port busy?)")
                    .arg(options.pushPort);
        exit = ExitPort;
        model.reset();
        return false;
    }
    if (!load()) {
        model.reset();
        return false;
    }

    if (!options.account.isEmpty()) {
        QMutexLocker locker(&loginMutex);
        if (!options.password.isEmpty()) {
            Login &login = logins[options.account];
            if (!login.passwordDigest.isEmpty() && login.passwordDigest != sha256Hex(login.salt + options.password))
                login.tokens.clear();   // a new password ends the old sign-ins
            login.salt = randomHex(16);
            login.passwordDigest = sha256Hex(login.salt + options.password);
        } else if (!logins.contains(options.account)) {
            error = QStringLiteral("the account %1 does not exist yet: give it a password").arg(options.account);
            exit = ExitBadOptions;
            model.reset();
            return false;
        }
    }

    // The push server's address comes to the client with the account.
    model->setAccountValue(QStringLiteral("server"), QStringLiteral("127.0.0.1"));
    model->setAccountValue(QStringLiteral("port"), QString::number(push->serverPort()));
    // No label: the client puts a label in front of the API host, and
    // "<label>.127.0.0.1" names no host.
    model->setHostLabel(QString());
    model->http().setRecordBodyLimit(kMaxUpload);
    installRoutes();
    if (!save()) {
        exit = ExitDataFolder;
        model.reset();
        return false;
    }
    trimTimer.start();
    return true;
}

quint16 LocalCloud::httpPort() const
{
    return model ? model->http().port() : 0;
}

quint16 LocalCloud::pushPort() const
{
    return push ? push->serverPort() : 0;
}

QString LocalCloud::origin() const
{
    return model ? model->origin() : QString();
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

bool LocalCloud::openDataFolder()
{
    const QDir dir(options.dataFolder);
    if (options.dataFolder.isEmpty() || !QDir().mkpath(dir.filePath(QString::fromLatin1(kBlobFolder)))) {
        error = QStringLiteral("cannot create the data folder %1").arg(options.dataFolder);
        exit = ExitDataFolder;
        return false;
    }
    QSaveFile probe(dir.filePath(QStringLiteral(".write-test")));
    if (!probe.open(QIODevice::WriteOnly) || probe.write("ok") != 2 || !probe.commit()) {
        error = QStringLiteral("cannot write to the data folder %1").arg(options.dataFolder);
        exit = ExitDataFolder;
        return false;
    }
    QFile::remove(dir.filePath(QStringLiteral(".write-test")));
    return true;
}

bool LocalCloud::load()
{
    const QDir dir(options.dataFolder);
    QFile file(dir.filePath(QString::fromLatin1(kStateFile)));
    if (!file.exists())
        return true;   // a fresh cloud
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
    if (root.value(QStringLiteral("version")).toInt() != kStateVersion)
        return damaged(QStringLiteral("unknown version"));

    SyncApiStandIn::Snapshot snapshot;
    snapshot.rootId = root.value(QStringLiteral("rootId")).toString();
    snapshot.nextId = root.value(QStringLiteral("nextId")).toInt();
    snapshot.nextHistId = qint64(root.value(QStringLiteral("nextHistId")).toDouble());
    snapshot.nextTask = root.value(QStringLiteral("nextTask")).toInt();
    snapshot.account = root.value(QStringLiteral("account")).toObject().toVariantMap();
    snapshot.device = root.value(QStringLiteral("device")).toObject().toVariantMap();
    const QJsonObject histories = root.value(QStringLiteral("histories")).toObject();
    for (auto it = histories.begin(); it != histories.end(); ++it) {
        QList<QVariantMap> entries;
        for (const QJsonValue &entry : it.value().toArray())
            entries.append(entry.toObject().toVariantMap());
        snapshot.histories.insert(it.key(), entries);
    }
    for (const QJsonValue &value : root.value(QStringLiteral("items")).toArray()) {
        SyncApiStandIn::Item item = itemFromJson(value.toObject());
        if (!item.isDir) {
            QFile blob(dir.filePath(QString::fromLatin1(kBlobFolder) + QLatin1Char('/') + item.hash));
            if (!blob.open(QIODevice::ReadOnly))
                return damaged(QStringLiteral("the content of %1 is missing").arg(item.name));
            item.content = blob.readAll();
        }
        snapshot.items.append(item);
    }
    if (snapshot.rootId.isEmpty() || snapshot.nextId <= 0 || snapshot.nextHistId <= 0)
        return damaged(QStringLiteral("no tree"));
    model->restore(snapshot);

    QMutexLocker locker(&loginMutex);
    const QJsonObject storedDevices = root.value(QStringLiteral("devices")).toObject();
    for (auto it = storedDevices.begin(); it != storedDevices.end(); ++it)
        devices.insert(it.key(), it.value().toObject().toVariantMap());
    // Data of a cloud that knew one device only.
    if (storedDevices.isEmpty() && !snapshot.device.value(QStringLiteral("id")).toString().isEmpty())
        devices.insert(snapshot.device.value(QStringLiteral("id")).toString(), snapshot.device);
    nextDevice = qMax(1, root.value(QStringLiteral("nextDevice")).toInt());
    for (const QString &id : devices.keys()) {
        if (id.startsWith(QLatin1String("DEV")))
            nextDevice = qMax(nextDevice, id.mid(3).toInt() + 1);
    }
    const QJsonObject accounts = root.value(QStringLiteral("logins")).toObject();
    for (auto it = accounts.begin(); it != accounts.end(); ++it) {
        const QJsonObject object = it.value().toObject();
        Login login;
        login.salt = object.value(QStringLiteral("salt")).toString();
        login.passwordDigest = object.value(QStringLiteral("password")).toString();
        const QJsonObject tokens = object.value(QStringLiteral("tokens")).toObject();
        for (auto token = tokens.begin(); token != tokens.end(); ++token)
            login.tokens.insert(token.key(), token.value().toString());
        logins.insert(it.key(), login);
    }
    return true;
}

bool LocalCloud::save()
{
    if (!model)
        return false;
    changed = false;
    SyncApiStandIn::Snapshot snapshot = model->snapshot();
    // The account's usage follows the stored files (the tray shows it).
    qint64 used = 0;
    for (const SyncApiStandIn::Item &item : std::as_const(snapshot.items))
        used += item.isDir ? 0 : item.bytes;
    QVariantMap quota = snapshot.account.value(QStringLiteral("quota_info")).toMap();
    if (quota.value(QStringLiteral("used")).toLongLong() != used) {
        quota.insert(QStringLiteral("used"), used);
        snapshot.account.insert(QStringLiteral("quota_info"), quota);
        model->setAccountValue(QStringLiteral("quota_info"), quota);
    }
    const QDir dir(options.dataFolder);
    const QString blobs = QString::fromLatin1(kBlobFolder) + QLatin1Char('/');

    QJsonArray items;
    QSet<QString> kept;
    for (const SyncApiStandIn::Item &item : snapshot.items) {
        items.append(itemToJson(item));
        if (item.isDir || kept.contains(item.hash))
            continue;
        kept.insert(item.hash);
        const QString path = dir.filePath(blobs + item.hash);
        if (QFile::exists(path))
            continue;
        QSaveFile blob(path);
        if (!blob.open(QIODevice::WriteOnly) || blob.write(item.content) != item.content.size() || !blob.commit()) {
            error = QStringLiteral("cannot write %1: %2").arg(path, blob.errorString());
            qWarning("%s", qPrintable(error));
            changed = true;
            return false;
        }
    }

    QJsonObject histories;
    for (auto it = snapshot.histories.begin(); it != snapshot.histories.end(); ++it) {
        QJsonArray entries;
        for (const QVariantMap &entry : it.value())
            entries.append(QJsonObject::fromVariantMap(entry));
        histories.insert(it.key(), entries);
    }
    QJsonObject accounts;
    QJsonObject storedDevices;
    int deviceCounter = 1;
    {
        QMutexLocker locker(&loginMutex);
        for (auto it = devices.begin(); it != devices.end(); ++it)
            storedDevices.insert(it.key(), QJsonObject::fromVariantMap(it.value()));
        deviceCounter = nextDevice;
        for (auto it = logins.begin(); it != logins.end(); ++it) {
            QJsonObject tokens;
            for (auto token = it->tokens.begin(); token != it->tokens.end(); ++token)
                tokens.insert(token.key(), token.value());
            accounts.insert(it.key(), QJsonObject{{QStringLiteral("salt"), it->salt},
                                                  {QStringLiteral("password"), it->passwordDigest},
                                                  {QStringLiteral("tokens"), tokens}});
        }
    }
    const QJsonObject root{{QStringLiteral("version"), kStateVersion},
                           {QStringLiteral("rootId"), snapshot.rootId},
                           {QStringLiteral("nextId"), snapshot.nextId},
                           {QStringLiteral("nextHistId"), double(snapshot.nextHistId)},
                           {QStringLiteral("nextTask"), snapshot.nextTask},
                           {QStringLiteral("account"), QJsonObject::fromVariantMap(snapshot.account)},
                           {QStringLiteral("device"), QJsonObject::fromVariantMap(snapshot.device)},
                           {QStringLiteral("devices"), storedDevices},
                           {QStringLiteral("nextDevice"), deviceCounter},
                           {QStringLiteral("histories"), histories},
                           {QStringLiteral("items"), items},
                           {QStringLiteral("logins"), accounts}};
    QSaveFile file(dir.filePath(QString::fromLatin1(kStateFile)));
    const QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Indented);
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        qWarning("%s", qPrintable(error));
        changed = true;
        return false;
    }
    // It holds the accounts' digests: for the owner's eyes only.
    QFile::setPermissions(file.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // Contents no item refers to any more go only after the state that
    // dropped them is on disk.
    const QStringList stored = QDir(dir.filePath(QString::fromLatin1(kBlobFolder))).entryList(QDir::Files);
    for (const QString &name : stored) {
        if (!kept.contains(name))
            QFile::remove(dir.filePath(blobs + name));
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

void LocalCloud::installRoutes()
{
    const QString disk = model->accountInfo().value(QStringLiteral("diskId")).toString();
    // Runs on the stand-in's thread with the model's lock held: no call back
    // into the model from here.
    model->setChangeHandler([this, disk](const QString &hmode, const QString &histId) {
        markChanged();
        if (hmode != QLatin1String("ES"))
            return;
        QString from;
        {
            QMutexLocker locker(&changerMutex);
            from = changer;
        }
        QMetaObject::invokeMethod(push, [hub = push, disk, histId, from] { hub->historyChanged(disk, histId, from); },
                                  Qt::QueuedConnection);
    });

    // Every request passes here first (on the stand-in's one thread, so the
    // model's change handler sees the session of the request it answers).
    model->intercept("*", QStringLiteral("/*"), [this](const StandInRequest &request) -> std::optional<StandInReply> {
        {
            QMutexLocker locker(&changerMutex);
            changer = cookie(request, "HM_CU");
        }
        const QString &path = request.path;
        if (path.startsWith(QLatin1String("/accounts/"))) {
            if (path == QLatin1String("/accounts/login.do"))
                return login(request);
            if (path == QLatin1String("/accounts/pccreateauthtoken.do"))
                return createToken(request);
            if (path == QLatin1String("/accounts/pcauthtoken.do"))
                return tokenLogin(request);
            if (path == QLatin1String("/accounts/deleteauthtoken.do"))
                return deleteToken(request);
            if (path == QLatin1String("/accounts/auth.gif")) {
                StandInReply reply = StandInReply::text(pixel(), "image/gif");
                reply.header("X-TavoLogin-Error", "200 OK");
                return reply;
            }
            if (path == QLatin1String("/accounts/logout.do"))
                return StandInReply::text("bye");
            return webPage(path);
        }
        if (path.startsWith(QLatin1String("/file/u/")) && request.bodySize > request.body.size()) {
            qWarning("upload of %lld bytes refused: larger than this server keeps", request.bodySize);
            StandInReply reply = StandInReply::withStatus(200);
            reply.header("X-CODE", "500");
            reply.header("X-DESC", "FAIL");
            return reply;
        }
        if (path == QLatin1String("/disk/api/0/device/add") || path == QLatin1String("/disk/api/0/device/info")
            || path == QLatin1String("/disk/api/0/device/update"))
            return deviceRequest(request);
        const bool api = path.startsWith(QLatin1String("/disk/")) || path.startsWith(QLatin1String("/file/"))
                         || path == QLatin1String("/info/host") || path.startsWith(QLatin1String("/runcel/"))
                         || path.startsWith(QLatin1String("/ostra.front/"));
        if (!api && request.method == "GET")
            return webPage(path);
        return std::nullopt;
    }, -1);
}

// Each PC that registers gets a device record of its own, so one PC's
// unsync ("N") never reads as the removal of another.
StandInReply LocalCloud::deviceRequest(const StandInRequest &request)
{
    const auto value = [&request](const char *key) {
        return request.query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    const auto answer = [](const QVariantMap &device) {
        return StandInReply::json(QJsonDocument(QJsonObject::fromVariantMap(device)).toJson(QJsonDocument::Compact));
    };
    const StandInReply notFound = StandInReply::withStatus(404, "{\"result\":\"not found\"}");
    const QString &path = request.path;
    QMutexLocker locker(&loginMutex);
    if (path.endsWith(QLatin1String("/add"))) {
        const QString id = QStringLiteral("DEV%1").arg(nextDevice++);
        const QVariantMap device{{QStringLiteral("id"), id},
                                 {QStringLiteral("name"), value("name")},
                                 {QStringLiteral("status"), QStringLiteral("Y")}};
        devices.insert(id, device);
        markChanged();
        return answer(device);
    }
    if (path.endsWith(QLatin1String("/info"))) {
        const auto found = devices.constFind(value("device_id"));
        return found == devices.constEnd() ? notFound : answer(*found);
    }
    const auto found = devices.find(value("id"));
    if (found == devices.end())
        return notFound;
    found->insert(QStringLiteral("name"), value("name"));
    found->insert(QStringLiteral("status"), value("status"));
    markChanged();
    return answer(*found);
}

bool LocalCloud::passwordMatches(const QString &id, const QString &password) const
{
    const auto found = logins.constFind(id);
    return found != logins.constEnd() && !password.isEmpty()
           && found->passwordDigest == sha256Hex(found->salt + password);
}

StandInReply LocalCloud::loginAnswer(const QByteArray &code, const QByteArray &body, const QByteArray &contentType)
{
    StandInReply reply = StandInReply::text(body, contentType);
    reply.header("X-TavoLogin-Error", code);
    if (code.startsWith("200")) {
        // A session cookie of its own for every sign-in: the push server
        // tells the clients of one account apart by it.
        for (const QByteArray name : {"TS", "HTS", "HM_CU", "PROF", "ALID"})
            reply.header("Set-Cookie", name + '=' + randomHex(12).toLatin1() + "; Path=/");
    }
    return reply;
}

static QByteArray outcome(const QString &id, bool ok)
{
    if (id.isEmpty())
        return "400 no id";
    return ok ? QByteArray("200 OK") : QByteArray("404 wrong id or password");
}

StandInReply LocalCloud::login(const StandInRequest &request)
{
    const QString id = formField(request, QStringLiteral("id"));
    QMutexLocker locker(&loginMutex);
    const bool ok = passwordMatches(id, formField(request, QStringLiteral("pw")));
    return loginAnswer(outcome(id, ok), "<html></html>", "text/html");
}

StandInReply LocalCloud::createToken(const StandInRequest &request)
{
    const QString id = formField(request, QStringLiteral("id"));
    const QString device = formField(request, QStringLiteral("udid"));
    QMutexLocker locker(&loginMutex);
    const bool ok = passwordMatches(id, formField(request, QStringLiteral("pw"))) && !device.isEmpty();
    QString token;
    if (ok) {
        Login &login = logins[id];
        // One token per device: a new sign-in of the device ends its old one.
        for (auto it = login.tokens.begin(); it != login.tokens.end();)
            it = it.value() == device ? login.tokens.erase(it) : std::next(it);
        token = randomHex(24);
        login.tokens.insert(sha256Hex(token), device);
        markChanged();
    }
    return loginAnswer(outcome(id, ok), tokenBody(token), "application/json; charset=utf-8");
}

StandInReply LocalCloud::tokenLogin(const StandInRequest &request)
{
    const QString id = formField(request, QStringLiteral("id"));
    const QString token = formField(request, QStringLiteral("authtoken"));
    const QString device = formField(request, QStringLiteral("udid"));
    QMutexLocker locker(&loginMutex);
    const auto found = logins.constFind(id);
    const bool ok = found != logins.constEnd() && !token.isEmpty() && !device.isEmpty()
                    && found->tokens.value(sha256Hex(token)) == device;
    return loginAnswer(outcome(id, ok), tokenBody(ok ? token : QString()), "application/json; charset=utf-8");
}

StandInReply LocalCloud::deleteToken(const StandInRequest &request)
{
    const QString id = formField(request, QStringLiteral("id"));
    const QString token = formField(request, QStringLiteral("authtoken"));
    const QString device = formField(request, QStringLiteral("udid"));
    QMutexLocker locker(&loginMutex);
    auto found = logins.find(id);
    if (found != logins.end() && found->tokens.value(sha256Hex(token)) == device && !device.isEmpty()) {
        found->tokens.remove(sha256Hex(token));
        markChanged();
    }
    return StandInReply::json("{}");
}
