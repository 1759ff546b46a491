/*
 * Stands in for the sync service's HTTP API on top of HttpStandIn. One catch-all route hands each
 * request first to the injected interceptors, then to handle, which dispatches by path against the
 * in-memory model in State. State holds items keyed by id, a history list per hmode, the account,
 * the device and counters. It is shared between test-thread setters and the server thread's route
 * handler, and those take State::mutex. Test-side changes always record history; client changes
 * made through the routes record it only while clientHistory is on. snapshot and restore copy
 * items, counters, histories, account and device, but not injections, maintenance, version or host
 * label.
 */
#include "support/syncapistandin.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QString kDiskId = QStringLiteral("DISK1");

QByteArray toJson(const QVariant &value)
{
    return QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
}

// A bare JSON value (a number or a string) has no document of its own.
QByteArray toJsonValue(const QVariant &value)
{
    // Example: 5 becomes "[5]" and then "5"; "T1" becomes "[\"T1\"]" and then "\"T1\"".
    const QByteArray wrapped = toJson(QVariantList{value});
    return wrapped.mid(1, wrapped.size() - 2);
}

StandInReply jsonReply(const QVariant &value)
{
    return StandInReply::json(toJson(value));
}

StandInReply okReply()
{
    return jsonReply(QVariantMap{{QStringLiteral("result"), QStringLiteral("ok")}});
}

StandInReply notFound()
{
    return StandInReply::withStatus(404, "{\"result\":\"not found\"}");
}

} // namespace

// One injected answer: which requests it takes and how many are left.
struct Injection
{
    QByteArray method;
    QString path;
    QString itemId;
    SyncApiStandIn::Interceptor handler;
    // Decremented on each match, and the injection is dropped when it reaches 0; a negative count
    // is never dropped.
    int remaining = 1;   // -1: every matching request

    bool matches(const StandInRequest &request) const
    {
        if (method != "*" && method != request.method)
            return false;
        if (path.endsWith(QLatin1Char('*')) ? !request.path.startsWith(path.chopped(1)) : request.path != path)
            return false;
        if (itemId.isEmpty())
            return true;
        if (request.path.split(QLatin1Char('/')).contains(itemId))
            return true;
        for (const QUrlQuery &query : {request.query, request.form()}) {
            for (const auto &pair : query.queryItems(QUrl::FullyDecoded)) {
                if (pair.second == itemId)
                    return true;
            }
        }
        return false;
    }
};

struct SyncApiStandIn::State
{
    mutable QMutex mutex;
    QList<Injection> injections;
    QDate serverDate;   // the history check's "now"; invalid: today
    QHash<QString, Item> items;
    QString rootId = QStringLiteral("1");
    int nextId = 100;
    qint64 nextHistId = 10000001;   // ids as long as the service's: a short stored id counts as none
    QHash<QString, QList<QVariantMap>> histories;
    bool clientHistory = true;
    bool asyncHistory = false;
    QVariantMap account;
    QVariantMap device;
    QString hostLabel;
    QVariantMap version;
    bool maintenance = false;
    QByteArray maintenanceStart, maintenanceEnd, maintenanceAdmin;
    QStringList counterKeys;
    QList<QUrlQuery> clicks;
    int nextTask = 1;
    QString origin;
    SyncApiStandIn::ChangeHandler changed;

    // Ids start at 100, so new items do not take the root's id "1".
    QString newId() { return QString::number(nextId++); }

    // Walks the parent links up to the root, prepending names. Example: "101" (file "x" in folder
    // "100" named "a") gives "/a/x". The walk stops at the first id missing from the model, and
    // after 256 steps, so a cycle of parents cannot loop forever. An unknown id yields "/".
    QString path(const QString &id) const
    {
        if (id == rootId)
            return QStringLiteral("/");
        QStringList parts;
        QString current = id;
        for (int depth = 0; depth < 256 && items.contains(current) && current != rootId; ++depth) {
            parts.prepend(items.value(current).name);
            current = items.value(current).parentId;
        }
        return QLatin1Char('/') + parts.join(QLatin1Char('/'));
    }

    // Sorted by name so listings come out the same on every run; the root is excluded even if it
    // were its own parent.
    QList<Item> childrenOf(const QString &folderId) const
    {
        QList<Item> list;
        for (const Item &item : items) {
            if (item.parentId == folderId && item.id != rootId)
                list.append(item);
        }
        std::sort(list.begin(), list.end(), [](const Item &a, const Item &b) { return a.name < b.name; });
        return list;
    }

    // If two children share a name, which one is returned follows hash iteration order.
    QString childNamed(const QString &folderId, const QString &name) const
    {
        for (const Item &item : items) {
            if (item.parentId == folderId && item.name == name && item.id != rootId)
                return item.id;
        }
        return QString();
    }

    // Ids come from one counter shared by all hmodes. The change handler runs while the caller
    // holds State::mutex, so it must not call a SyncApiStandIn method that locks it again.
    QString append(const QString &acttype, const QVariantMap &fields, const QString &hmode)
    {
        const QString histid = QString::number(nextHistId++);
        histories[hmode].append(CloudFormat::historyEntry(kDiskId, histid, acttype, fields));
        if (changed)
            changed(hmode, histid);
        return histid;
    }

    // Picks the folder or file code by isDir; these entries always go to the "ES" history.
    void record(const QString &fileCode, const QString &folderCode, const Item &item)
    {
        append(item.isDir ? folderCode : fileCode, CloudFormat::itemFields(item), QStringLiteral("ES"));
    }

    // The revision counts up from its integer value: "" becomes "1" and "3" becomes "4". The hash
    // is the SHA-1 of the content in hex.
    static void replaceContent(Item &item, const QByteArray &content)
    {
        item.content = content;
        item.bytes = content.size();
        item.hash = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
        item.revision = QString::number(item.revision.toInt() + 1);
        item.modified = QDateTime::currentDateTime();
    }

    // Records no history; each caller decides. Folders keep an empty content, hash and revision.
    QString add(const QString &parentId, const QString &name, bool isDir, const QByteArray &content,
                const QDateTime &modified)
    {
        Item item;
        item.id = newId();
        item.parentId = parentId;
        item.name = name;
        item.isDir = isDir;
        if (!isDir)
            replaceContent(item, content);
        // Overrides the time stamped by replaceContent when a valid time was given.
        item.modified = modified.isValid() ? modified : QDateTime::currentDateTime();
        items.insert(item.id, item);
        return item.id;
    }

    bool move(const QString &id, const QString &target, bool withHistory)
    {
        // Only checks that both ids exist and that id is not the root.
        if (!items.contains(id) || !items.contains(target) || id == rootId)
            return false;
        Item &item = items[id];
        const QString from = item.parentId;
        item.parentId = target;
        if (withHistory) {
            QVariantMap fields = CloudFormat::moveFields(item);
            // The entry also carries the previous parent, captured before it was overwritten.
            fields.insert(QStringLiteral("fromfolderid"), from);
            append(item.isDir ? QStringLiteral("ED3") : QStringLiteral("EF3"), fields, QStringLiteral("ES"));
        }
        return true;
    }

    bool rename(const QString &id, const QString &name, bool withHistory)
    {
        if (!items.contains(id) || id == rootId)
            return false;
        items[id].name = name;
        if (withHistory)
            record(QStringLiteral("EF6"), QStringLiteral("ED6"), items.value(id));
        return true;
    }

    // Children are removed recursively without history, so a folder yields one entry. The item is
    // copied first so that its fields are still available for that entry after removal.
    bool remove(const QString &id, bool withHistory)
    {
        if (!items.contains(id) || id == rootId)
            return false;
        const Item item = items.value(id);
        const QList<Item> below = childrenOf(id);
        for (const Item &child : below)
            remove(child.id, false);
        items.remove(id);
        if (withHistory)
            record(QStringLiteral("EF4"), QStringLiteral("ED4"), item);
        return true;
    }

    // Gives the copy a new id and copies a folder's children under it, keeping their names.
    // Revision and hash carry over unchanged. Callers check that id exists and record any history
    // themselves.
    QString copy(const QString &id, const QString &target, const QString &name)
    {
        Item item = items.value(id);
        item.id = newId();
        item.parentId = target;
        if (!name.isEmpty())
            item.name = name;
        items.insert(item.id, item);
        if (item.isDir) {
            const QList<Item> below = childrenOf(id);
            for (const Item &child : below)
                copy(child.id, item.id, QString());
        }
        return item.id;
    }
};

SyncApiStandIn::SyncApiStandIn()
    : SyncApiStandIn(0)
{
}

SyncApiStandIn::SyncApiStandIn(quint16 port)
    : state(std::make_shared<State>()), server(HttpStandIn::Mode::Plain, port)
{
    Item root;
    root.id = state->rootId;
    // Parent "0" is not in the model, so path walks stop at the root.
    root.parentId = QStringLiteral("0");
    root.isDir = true;
    root.modified = QDateTime::currentDateTime();
    state->items.insert(root.id, root);
    state->origin = QStringLiteral("http://") + server.hostAndPort();
    state->account = CloudFormat::newAccount(state->rootId, kDiskId);
    state->version = {{QStringLiteral("stop"), QStringLiteral("N")},
                      {QStringLiteral("curver"), QStringLiteral("1.1.0.45")},
                      {QStringLiteral("updateurl"), QString()},
                      {QStringLiteral("urlsig"), QString()},
                      {QStringLiteral("updatefilesig"), QString()}};
    // Injections are consulted first, so an injected reply overrides every built-in route,
    // including transfers and side endpoints.
    server.on("*", QStringLiteral("/*"), [this](const StandInRequest &request) {
        if (std::optional<StandInReply> reply = injected(request))
            return *reply;
        return handle(request);
    });
}

SyncApiStandIn::~SyncApiStandIn() = default;

QString SyncApiStandIn::origin() const
{
    return state->origin;
}

QString SyncApiStandIn::rootId() const
{
    return state->rootId;
}

QString SyncApiStandIn::addFolder(const QString &parentId, const QString &name)
{
    QMutexLocker locker(&state->mutex);
    const QString id = state->add(parentId, name, true, QByteArray(), QDateTime());
    state->record(QStringLiteral("EF0"), QStringLiteral("ED0"), state->items.value(id));
    return id;
}

QString SyncApiStandIn::addFile(const QString &parentId, const QString &name, const QByteArray &content,
                                const QDateTime &modified)
{
    QMutexLocker locker(&state->mutex);
    const QString id = state->add(parentId, name, false, content, modified);
    state->record(QStringLiteral("EF0"), QStringLiteral("ED0"), state->items.value(id));
    return id;
}

// Fails for unknown ids and for folders; otherwise bumps the revision and records a change.
bool SyncApiStandIn::changeFile(const QString &id, const QByteArray &content)
{
    QMutexLocker locker(&state->mutex);
    if (!state->items.contains(id) || state->items.value(id).isDir)
        return false;
    state->replaceContent(state->items[id], content);
    state->record(QStringLiteral("EF1"), QStringLiteral("ED1"), state->items.value(id));
    return true;
}

bool SyncApiStandIn::moveItem(const QString &id, const QString &targetFolderId)
{
    QMutexLocker locker(&state->mutex);
    return state->move(id, targetFolderId, true);
}

bool SyncApiStandIn::renameItem(const QString &id, const QString &name)
{
    QMutexLocker locker(&state->mutex);
    return state->rename(id, name, true);
}

bool SyncApiStandIn::removeItem(const QString &id)
{
    QMutexLocker locker(&state->mutex);
    return state->remove(id, true);
}

// Inserts or replaces by the item's own id, with no checks and no history.
void SyncApiStandIn::setItem(const Item &item)
{
    QMutexLocker locker(&state->mutex);
    state->items.insert(item.id, item);
}

bool SyncApiStandIn::hasItem(const QString &id) const
{
    QMutexLocker locker(&state->mutex);
    return state->items.contains(id);
}

SyncApiStandIn::Item SyncApiStandIn::item(const QString &id) const
{
    QMutexLocker locker(&state->mutex);
    return state->items.value(id);
}

// The name goes out as raw UTF-8 here, while the download route percent-encodes it.
StandInReply SyncApiStandIn::wholeFileReply(const Item &item)
{
    StandInReply reply = StandInReply::withStatus(200, item.content);
    reply.header("X-CODE", "200");
    reply.header("X-DESC", "OK");
    reply.header("X-RAWFILENAME", item.name.toUtf8());
    reply.header("X-REVISIONID", item.revision.toUtf8());
    reply.header("X-FILEMODIFIED", item.modified.toString(QStringLiteral("yyyyMMddHHmmss")).toUtf8());
    reply.header("ETAG", item.hash.toUtf8());
    return reply;
}

QList<SyncApiStandIn::Item> SyncApiStandIn::children(const QString &folderId) const
{
    QMutexLocker locker(&state->mutex);
    return state->childrenOf(folderId);
}

QString SyncApiStandIn::pathOf(const QString &id) const
{
    QMutexLocker locker(&state->mutex);
    return state->items.contains(id) ? state->path(id) : QString();
}

// Walks down from the root one name at a time. Example: "/a/x" gives the child "a" of "1", say
// "100", then the child "x" of "100". "/" or "" gives the root id, and any missing step gives an
// empty string.
QString SyncApiStandIn::idOfPath(const QString &path) const
{
    QMutexLocker locker(&state->mutex);
    QString current = state->rootId;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        current = state->childNamed(current, part);
        if (current.isEmpty())
            return QString();
    }
    return current;
}

// Folders get a trailing '/', the root is left out, and the list is sorted.
QStringList SyncApiStandIn::paths() const
{
    QMutexLocker locker(&state->mutex);
    QStringList list;
    for (const Item &item : state->items) {
        if (item.id != state->rootId)
            list.append(state->path(item.id) + (item.isDir ? QStringLiteral("/") : QString()));
    }
    list.sort();
    return list;
}

QVariantMap SyncApiStandIn::metaInfo(const QString &id) const
{
    QMutexLocker locker(&state->mutex);
    return state->items.contains(id) ? CloudFormat::meta(state->items.value(id)) : QVariantMap();
}

QString SyncApiStandIn::appendHistory(const QString &acttype, const QVariantMap &fields, const QString &hmode)
{
    QMutexLocker locker(&state->mutex);
    return state->append(acttype, fields, hmode);
}

QList<QVariantMap> SyncApiStandIn::history(const QString &hmode) const
{
    QMutexLocker locker(&state->mutex);
    return state->histories.value(hmode);
}

QString SyncApiStandIn::currentHistoryId() const
{
    QMutexLocker locker(&state->mutex);
    // The last id issued; it is 10000000 before any entry exists.
    return QString::number(state->nextHistId - 1);
}

void SyncApiStandIn::setHistoryForClientChanges(bool on)
{
    QMutexLocker locker(&state->mutex);
    state->clientHistory = on;
}

void SyncApiStandIn::setAsyncHistory(bool async)
{
    QMutexLocker locker(&state->mutex);
    state->asyncHistory = async;
}

void SyncApiStandIn::setAccountValue(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&state->mutex);
    state->account.insert(key, value);
}

QVariantMap SyncApiStandIn::accountInfo() const
{
    QMutexLocker locker(&state->mutex);
    return state->account;
}

QVariantMap SyncApiStandIn::device() const
{
    QMutexLocker locker(&state->mutex);
    return state->device;
}

void SyncApiStandIn::setServerDate(const QDate &date)
{
    QMutexLocker locker(&state->mutex);
    state->serverDate = date;
}

void SyncApiStandIn::setDevice(const QVariantMap &device)
{
    QMutexLocker locker(&state->mutex);
    state->device = device;
}

void SyncApiStandIn::failNext(const QByteArray &method, const QString &path, const StandInReply &reply, int times,
                              const QString &itemId)
{
    // The reply is copied into the interceptor and returned for each of the times matches.
    intercept(method, path, [reply](const StandInRequest &) { return std::optional<StandInReply>(reply); }, times,
              itemId);
}

void SyncApiStandIn::intercept(const QByteArray &method, const QString &path, Interceptor handler, int times,
                               const QString &itemId)
{
    // A count of 0 adds nothing; a negative count takes every matching request.
    if (times == 0)
        return;
    QMutexLocker locker(&state->mutex);
    state->injections.append(Injection{method, path, itemId, std::move(handler), times});
}

void SyncApiStandIn::clearFailures()
{
    QMutexLocker locker(&state->mutex);
    state->injections.clear();
}

// The first matching injection, in the order added, wins. The handler is copied before its entry
// may be removed at a count of 0. A handler returning nullopt lets the request fall through to
// handle.
std::optional<StandInReply> SyncApiStandIn::injected(const StandInRequest &request)
{
    Interceptor handler;
    {
        QMutexLocker locker(&state->mutex);
        for (int i = 0; i < state->injections.size(); ++i) {
            Injection &injection = state->injections[i];
            if (!injection.matches(request))
                continue;
            handler = injection.handler;
            if (injection.remaining > 0 && --injection.remaining == 0)
                state->injections.removeAt(i);
            break;
        }
    }
    // The handler may call back into the model, so it runs without the lock.
    if (!handler)
        return std::nullopt;
    return handler(request);
}

void SyncApiStandIn::setHostLabel(const QString &label)
{
    QMutexLocker locker(&state->mutex);
    state->hostLabel = label;
}

void SyncApiStandIn::setVersionInfo(const QVariantMap &info)
{
    QMutexLocker locker(&state->mutex);
    state->version = info;
}

void SyncApiStandIn::setMaintenance(const QByteArray &start, const QByteArray &end, const QByteArray &adminUrl)
{
    QMutexLocker locker(&state->mutex);
    state->maintenance = true;
    state->maintenanceStart = start;
    state->maintenanceEnd = end;
    state->maintenanceAdmin = adminUrl;
}

void SyncApiStandIn::clearMaintenance()
{
    QMutexLocker locker(&state->mutex);
    state->maintenance = false;
}

QStringList SyncApiStandIn::counterKeys() const
{
    QMutexLocker locker(&state->mutex);
    return state->counterKeys;
}

QList<QUrlQuery> SyncApiStandIn::clicks() const
{
    QMutexLocker locker(&state->mutex);
    return state->clicks;
}

QList<StandInRequest> SyncApiStandIn::requests(const QByteArray &method, const QString &path) const
{
    QList<StandInRequest> matching;
    // Takes the server's recorded requests for the path, then keeps only those whose method
    // matches exactly.
    const QList<StandInRequest> all = server.requests(path);
    for (const StandInRequest &request : all) {
        if (request.method == method)
            matching.append(request);
    }
    return matching;
}

SyncApiStandIn::Snapshot SyncApiStandIn::snapshot() const
{
    QMutexLocker locker(&state->mutex);
    Snapshot snapshot;
    snapshot.items = state->items.values();
    snapshot.rootId = state->rootId;
    snapshot.nextId = state->nextId;
    snapshot.nextHistId = state->nextHistId;
    snapshot.nextTask = state->nextTask;
    snapshot.histories = state->histories;
    snapshot.account = state->account;
    snapshot.device = state->device;
    return snapshot;
}

// Replaces the items wholesale, so items added after the snapshot disappear.
void SyncApiStandIn::restore(const Snapshot &snapshot)
{
    QMutexLocker locker(&state->mutex);
    state->items.clear();
    for (const Item &item : snapshot.items)
        state->items.insert(item.id, item);
    state->rootId = snapshot.rootId;
    state->nextId = snapshot.nextId;
    state->nextHistId = snapshot.nextHistId;
    state->nextTask = snapshot.nextTask;
    state->histories = snapshot.histories;
    state->account = snapshot.account;
    state->device = snapshot.device;
}

void SyncApiStandIn::setChangeHandler(ChangeHandler handler)
{
    QMutexLocker locker(&state->mutex);
    state->changed = std::move(handler);
}

// --- the routes -------------------------------------------------------------

namespace {

using Query = QUrlQuery;

QString param(const Query &query, const char *key)
{
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

} // namespace

StandInReply SyncApiStandIn::handle(const StandInRequest &request)
{
    const QString path = request.path;
    const Query query = request.query;
    // A transfer's body is file bytes, never a form: read as one, 50 MB
    // cost seconds of processor time.
    const bool transfer = path.startsWith(QLatin1String("/file/d/")) || path.startsWith(QLatin1String("/file/u/"));
    const Query form = transfer ? Query() : request.form();
    State &s = *state;
    // Held for the rest of the dispatch, including handleTransfer.
    QMutexLocker locker(&s.mutex);

    // Side endpoints that share the origin.
    if (path == QLatin1String("/runcel/opencounter/Open.do")) {
        s.counterKeys.append(param(query, "key"));
        return StandInReply::text("OK");
    }
    if (path.startsWith(QLatin1String("/ostra.front/front/click/"))) {
        s.clicks.append(query);
        return StandInReply::text("OK");
    }
    if (path == QLatin1String("/info/host"))
        return StandInReply::text(s.hostLabel.toUtf8() + "\n");
    if (path.startsWith(QLatin1String("/file/d/")) || path.startsWith(QLatin1String("/file/u/")))
        return handleTransfer(request);

    // This check comes after the transfer routes have already returned, so maintenance gives 550
    // only for the remaining /disk/ and /file/ paths. Side endpoints still answer normally.
    if (s.maintenance && (path.startsWith(QLatin1String("/disk/")) || path.startsWith(QLatin1String("/file/")))) {
        StandInReply reply = StandInReply::withStatus(550);
        if (!s.maintenanceStart.isEmpty())
            reply.header("X-STARTTIME", s.maintenanceStart);
        if (!s.maintenanceEnd.isEmpty())
            reply.header("X-ENDTIME", s.maintenanceEnd);
        if (!s.maintenanceAdmin.isEmpty())
            reply.header("X-ADMINURL", s.maintenanceAdmin);
        return reply;
    }

    // Read once, so that every route below records client changes according to the same setting.
    const bool history = s.clientHistory;

    // History.
    if (path == QLatin1String("/disk/api/1/history") || path == QLatin1String("/disk/api/1/history/async")) {
        // hmode defaults to "ES" here, whereas the count route below uses hmode as given, so an
        // empty one counts an empty list.
        const QString hmode = param(query, "hmode").isEmpty() ? QStringLiteral("ES") : param(query, "hmode");
        return jsonReply(CloudFormat::historyPage(s.histories.value(hmode), param(query, "histid").toLongLong(),
                                                  param(query, "length").toInt()));
    }
    if (path == QLatin1String("/disk/api/0/history/cnt") || path == QLatin1String("/disk/api/0/history/cnt/async")) {
        const int count = CloudFormat::historyCount(s.histories.value(param(query, "hmode")),
                                                    param(query, "historyid").toLongLong());
        return StandInReply::json(QByteArray::number(count));
    }
    if (path == QLatin1String("/disk/api/0/history/current") || path == QLatin1String("/disk/api/0/history/current/async"))
        return StandInReply::json(QByteArray::number(s.nextHistId - 1));
    if (path == QLatin1String("/disk/api/0/history/current/check")) {
        return jsonReply(QVariantMap{{QStringLiteral("async"), s.asyncHistory},
                                     {QStringLiteral("current"), s.nextHistId - 1},
                                     {QStringLiteral("now"), (s.serverDate.isValid() ? s.serverDate : QDate::currentDate())
                                                                 .toString(QStringLiteral("yyyyMMdd"))}});
    }
    if (path == QLatin1String("/disk/api/0/history/dummy")) {
        // Appends an empty "E00" entry to "ES", which advances the current history id.
        s.append(QStringLiteral("E00"), QVariantMap(), QStringLiteral("ES"));
        return okReply();
    }
    if (path == QLatin1String("/disk/api/0/history/taskid"))
        return StandInReply::json(toJsonValue(QStringLiteral("T%1").arg(s.nextTask++)));

    // Metadata: ".../metadata/<id>" for an item, ".../metadata/<id>/" for a
    // folder with one page of its contents.
    static const QRegularExpression metadata(QStringLiteral("^/disk/api/2/metadata/([^/]+)(/?)$"));
    // Example: ".../metadata/100" returns the item's meta, while ".../metadata/100/" returns a
    // listing paged by the "to" and "length" values.
    const QRegularExpressionMatch meta = metadata.match(path);
    if (meta.hasMatch()) {
        const QString id = meta.captured(1);
        if (!s.items.contains(id))
            return notFound();
        const Item &found = s.items[id];
        if (meta.captured(2).isEmpty())
            return jsonReply(QVariantMap{{QStringLiteral("metaInfo"), CloudFormat::meta(found)}});
        return jsonReply(CloudFormat::listing(found, s.childrenOf(id), param(query, "to"), param(query, "length")));
    }

    // Moves and renames.
    if (path == QLatin1String("/disk/api/0/file/move") || path == QLatin1String("/disk/api/0/folder/move")
        || path == QLatin1String("/disk/api/0/fileops/move")) {
        // fileid wins when both fileid and folderid are given.
        const QString id = param(query, "fileid").isEmpty() ? param(query, "folderid") : param(query, "fileid");
        return s.move(id, param(query, "target"), history) ? okReply() : notFound();
    }
    if (path == QLatin1String("/disk/api/0/file/rename")) {
        // Example: filename "a" and extension "txt" become "a.txt".
        QString name = param(query, "filename");
        if (!param(query, "extension").isEmpty())
            name += QLatin1Char('.') + param(query, "extension");
        return s.rename(param(query, "fileid"), name, history) ? okReply() : notFound();
    }
    if (path == QLatin1String("/disk/api/0/folder/rename"))
        return s.rename(param(query, "folderid"), param(query, "foldername"), history) ? okReply() : notFound();

    // Copies, folder creation and deletes (form POSTs).
    if (path == QLatin1String("/disk/api/0/file/copy")) {
        const QString from = param(form, "fileid");
        const QString target = param(form, "targetfolderid");
        if (!s.items.contains(from) || !s.items.contains(target))
            return notFound();
        // An empty filenm keeps the source's name; the meta is returned under both "file" and
        // "metaInfo".
        const QString id = s.copy(from, target, param(form, "filenm"));
        if (history)
            s.record(QStringLiteral("EF2"), QStringLiteral("ED2"), s.items.value(id));
        const QVariantMap info = CloudFormat::meta(s.items.value(id));
        return jsonReply(QVariantMap{{QStringLiteral("file"), info}, {QStringLiteral("metaInfo"), info}});
    }
    if (path == QLatin1String("/disk/api/0/fileops/copy")) {
        const QString target = param(form, "targetfolderid");
        QStringList copied;
        // folderid is copied before fileid and missing keys are skipped. An unknown id returns 404
        // after earlier copies have already been applied. This route records no history.
        for (const char *key : {"folderid", "fileid"}) {
            const QString from = param(form, key);
            if (from.isEmpty())
                continue;
            if (!s.items.contains(from) || !s.items.contains(target))
                return notFound();
            copied.append(s.copy(from, target, QString()));
        }
        return jsonReply(QVariantMap{{QStringLiteral("result"), QStringLiteral("ok")}, {QStringLiteral("ids"), copied}});
    }
    if (path == QLatin1String("/disk/api/0/fileops/check_folder")) {
        const QString parent = param(form, "folderid");
        const QString name = param(form, "foldername");
        if (!s.items.contains(parent) || !s.items.value(parent).isDir)
            return notFound();
        // Returns any existing child of that name, so an existing folder is reused rather than
        // duplicated.
        QString id = s.childNamed(parent, name);
        if (id.isEmpty()) {
            id = s.add(parent, name, true, QByteArray(), QDateTime());
            if (history)
                s.record(QStringLiteral("EF0"), QStringLiteral("ED0"), s.items.value(id));
        }
        return jsonReply(QVariantMap{{QStringLiteral("folder"), CloudFormat::meta(s.items.value(id))}});
    }
    if (path == QLatin1String("/disk/api/0/fileops/delete")) {
        const bool isFile = !param(form, "fileid").isEmpty();
        const QString id = isFile ? param(form, "fileid") : param(form, "folderid");
        const bool removed = s.remove(id, history);
        // The service answers per item; a missing one makes the whole answer partial.
        const QVariantMap items{{id, QVariantList{removed ? 200 : 404}}};
        // Example: removing "100" gives {"file":{"100":[200]}} with status 200; an unknown id
        // gives [404] and status 206.
        StandInReply reply = jsonReply(QVariantMap{{isFile ? QStringLiteral("file") : QStringLiteral("folder"), items}});
        reply.status = removed ? 200 : 206;
        return reply;
    }

    // Shares.
    if (path == QLatin1String("/disk/api/0/drop")) {
        const QString id = param(query, "folderid");
        if (!s.items.contains(id))
            return notFound();
        // With deleteyn "Y" the folder and its contents are removed; otherwise only its share-root
        // mark is cleared.
        if (param(query, "deleteyn") == QLatin1String("Y"))
            s.remove(id, history);
        else
            s.items[id].shareRootYn = QStringLiteral("N");
        return okReply();
    }
    if (path == QLatin1String("/disk/api/0/withdraw")) {
        const QString id = param(query, "folderid");
        if (!s.items.contains(id))
            return notFound();
        s.items[id].shareRootYn = QStringLiteral("N");
        s.items[id].shareyn = QStringLiteral("N");
        return jsonReply(QVariantMap{{QStringLiteral("data"), QVariantMap{{QStringLiteral("folderId"), id}}}});
    }
    if (path == QLatin1String("/disk/api/0/shareinfo")) {
        const QString id = param(query, "folderid");
        QVariantList shared;
        // Lists only direct child folders whose share-root mark is "Y" in either case.
        for (const Item &child : s.childrenOf(id)) {
            if (child.isDir && child.shareRootYn.compare(QLatin1String("Y"), Qt::CaseInsensitive) == 0)
                shared.append(child.id);
        }
        return jsonReply(QVariantMap{{QStringLiteral("data"), QVariantMap{{QStringLiteral("folderIdList"), shared}}}});
    }
    if (path == QLatin1String("/disk/api/0/noti/call"))
        return okReply();
    if (path == QLatin1String("/file/c.json"))
        return jsonReply(QVariantMap{{QStringLiteral("uploadpath"), s.origin}});

    // Account and device.
    if (path == QLatin1String("/disk/api/0/account/info"))
        return jsonReply(s.account);
    if (path == QLatin1String("/disk/api/0/device/add")) {
        // Replaces the whole device with the fixed id "DEV1".
        s.device = {{QStringLiteral("id"), QStringLiteral("DEV1")},
                    {QStringLiteral("name"), param(query, "name")},
                    {QStringLiteral("status"), QStringLiteral("Y")}};
        return jsonReply(s.device);
    }
    if (path == QLatin1String("/disk/api/0/device/info")) {
        if (s.device.value(QStringLiteral("id")).toString() != param(query, "device_id"))
            return notFound();
        return jsonReply(s.device);
    }
    if (path == QLatin1String("/disk/api/0/device/update")) {
        if (s.device.value(QStringLiteral("id")).toString() != param(query, "id"))
            return notFound();
        // Parameters that are absent set the name and status to empty strings.
        s.device.insert(QStringLiteral("name"), param(query, "name"));
        s.device.insert(QStringLiteral("status"), param(query, "status"));
        return jsonReply(s.device);
    }
    // These are acknowledged without touching the model.
    if (path == QLatin1String("/disk/api/0/device/feed") || path == QLatin1String("/disk/api/0/upload/complete")
        || path == QLatin1String("/file/api/0/check") || path.startsWith(QLatin1String("/disk/log/")))
        return okReply();
    if (path == QLatin1String("/disk/api/1/version"))
        return jsonReply(s.version);
    return notFound();
}

// The file servers answer in X- headers; the status line is always 200.
// Called with the model's lock held.
StandInReply SyncApiStandIn::handleTransfer(const StandInRequest &request)
{
    State &s = *state;
    // Every answer has HTTP status 200; the real code goes in X-CODE, and X-DESC is "OK" only for
    // 200.
    const auto answer = [](int code, const QByteArray &body = QByteArray()) {
        StandInReply reply = StandInReply::withStatus(200, body);
        reply.header("X-CODE", QByteArray::number(code));
        reply.header("X-DESC", code == 200 ? "OK" : "FAIL");
        return reply;
    };

    if (request.path.startsWith(QLatin1String("/file/d/"))) {
        // /file/d/<folder>/<file>/ or, resumed, /file/d/<folder>/<file>/<revision>/
        const QStringList parts = request.path.mid(8).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.size() < 2 || !s.items.contains(parts.at(1)) || s.items.value(parts.at(1)).isDir)
            return answer(404);
        const Item &file = s.items[parts.at(1)];
        qint64 seek = 0;
        // A resumed download must name the current revision, or it gets 412. With a seek position
        // of 4 the body starts at byte 4.
        if (parts.size() >= 3) {
            if (parts.at(2) != file.revision)
                return answer(412);
            seek = request.header("X-FILE-SEEK-POS").toLongLong();
        }
        StandInReply reply = answer(200, file.content.mid(seek));
        reply.header("X-RAWFILENAME", QUrl::toPercentEncoding(file.name));
        reply.header("X-REVISIONID", file.revision.toUtf8());
        reply.header("X-FILEMODIFIED", CloudFormat::modifiedText(file.modified).toUtf8());
        reply.header("ETAG", file.hash.toUtf8());
        return reply;
    }

    // Anything not a download must be a POST upload, otherwise 400.
    if (request.method != "POST")
        return answer(400);
    const QString folder = QString::fromUtf8(request.header("X-FOLDERID"));
    const QString name = QUrl::fromPercentEncoding(request.header("X-FILENAME"));
    if (!s.items.contains(folder) || !s.items.value(folder).isDir || name.isEmpty())
        return answer(404);
    // X-UPLOADMODE OVERWRITE allows replacing an existing file. With ?fix=1 the revision check is
    // skipped.
    const bool overwrite = request.header("X-UPLOADMODE") == "OVERWRITE";
    const bool forced = request.query.queryItemValue(QStringLiteral("fix")) == QLatin1String("1");
    QString id = s.childNamed(folder, name);
    // A name that is already taken gives 409 if it is a folder. It also gives 409 for a file
    // uploaded without OVERWRITE, carrying the current revision so the client can retry. A
    // mismatched X-REVISIONID without fix gives 422; otherwise the content is replaced.
    if (!id.isEmpty()) {
        Item &existing = s.items[id];
        if (existing.isDir)
            return answer(409);
        if (!overwrite) {
            StandInReply reply = answer(409);
            reply.header("X-REVISIONID", existing.revision.toUtf8());
            return reply;
        }
        if (!forced && QString::fromUtf8(request.header("X-REVISIONID")) != existing.revision)
            return answer(422);
        State::replaceContent(existing, request.body);
        if (s.clientHistory)
            s.record(QStringLiteral("EF1"), QStringLiteral("ED1"), existing);
    } else {
        id = s.add(folder, name, false, request.body, QDateTime());
        if (s.clientHistory)
            s.record(QStringLiteral("EF0"), QStringLiteral("ED0"), s.items.value(id));
    }
    StandInReply reply = answer(200);
    reply.header("X-FILEID", id.toUtf8());
    // Example: overwriting revision "2" reports "3"; a new file reports "1".
    reply.header("X-REVISIONID", s.items.value(id).revision.toUtf8());
    return reply;
}
