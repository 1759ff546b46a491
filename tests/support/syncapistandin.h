#pragma once

#include "localcloud/cloudformat.h"
#include "support/httpstandin.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// A stand-in of the sync API server on top of HttpStandIn: a small cloud
// disk (a tree of folders and files with ids and content), its change
// history, the account and device records, the file servers' download and
// upload ("/file/d/", "/file/u/") on the same model, and the side endpoints
// that share its origin (the web host's "/info/host", the open counter and
// the click log). Point every server setting at it with loopbackServers().
//
//     SyncApiStandIn api;
//     writeDefaultConfig(...api.origin()...);        // point the client at it
//     const QString docs = api.addFolder(api.rootId(), "docs");
//     api.addFile(docs, "a.txt", 3, "a9993e36...");  // also a history entry
//     ... run the client ...
//     QCOMPARE(api.pathOf(id), "/docs/b.txt");
//
// Every route answers from the model; to inject a failure, queue a reply on
// http() with once() (it goes first) or add a route with on() (the newest
// route wins). Everything is safe to call while the client's requests run.
class SyncApiStandIn
{
public:
    // An item of the model: the cloud's item with its content.
    struct Item : CloudItem
    {
        QByteArray content;
    };

    SyncApiStandIn();
    // Listens on a fixed port; http().isListening() tells whether it could.
    explicit SyncApiStandIn(quint16 port);
    ~SyncApiStandIn();
    SyncApiStandIn(const SyncApiStandIn &) = delete;
    SyncApiStandIn &operator=(const SyncApiStandIn &) = delete;

    HttpStandIn &http() { return server; }
    QString hostAndPort() const { return server.hostAndPort(); }
    QString origin() const;          // "http://127.0.0.1:port"

    // --- the tree (changes made here are written to the history as a
    //     change by another client would be: EF0, ED0, EF3, ED3, EF6, ED6,
    //     EF4, ED4) ---
    QString rootId() const;
    QString addFolder(const QString &parentId, const QString &name);
    QString addFile(const QString &parentId, const QString &name, const QByteArray &content = QByteArray(),
                    const QDateTime &modified = QDateTime());
    bool changeFile(const QString &id, const QByteArray &content);          // EF1, new revision
    bool moveItem(const QString &id, const QString &targetFolderId);
    bool renameItem(const QString &id, const QString &name);
    bool removeItem(const QString &id);                                     // with its subtree
    void setItem(const Item &item);                                         // as it is, no history
    bool hasItem(const QString &id) const;
    Item item(const QString &id) const;
    // A fresh download's whole answer for item as the file server sends it
    // (status, name, revision, time, hash), for a test to cut or stall.
    static StandInReply wholeFileReply(const Item &item);
    QList<Item> children(const QString &folderId) const;
    QString pathOf(const QString &id) const;                                // "/docs/a.txt"
    QString idOfPath(const QString &path) const;                            // empty if none
    QStringList paths() const;                                              // every item, sorted
    QVariantMap metaInfo(const QString &id) const;                          // as the server writes it

    // --- history ---
    // Appends an entry to the history of hmode ("ES" the disk's changes,
    // "NS" notifications) and returns its id. fields adds or replaces keys.
    QString appendHistory(const QString &acttype, const QVariantMap &fields = QVariantMap(),
                          const QString &hmode = QStringLiteral("ES"));
    QList<QVariantMap> history(const QString &hmode = QStringLiteral("ES")) const;
    QString currentHistoryId() const;
    // Whether the client's own changes (move, rename, copy, create, delete)
    // are also written to the history, as the real service does. Default on.
    void setHistoryForClientChanges(bool on);
    void setAsyncHistory(bool async);       // "async" of the history check
    void setServerDate(const QDate &date);  // "now" of the history check; invalid: today

    // --- account, device, host label ---
    void setAccountValue(const QString &key, const QVariant &value);
    QVariantMap accountInfo() const;
    QVariantMap device() const;             // "id", "name", "status"
    void setDevice(const QVariantMap &device);  // as if device/add had answered it
    void setHostLabel(const QString &label);
    void setVersionInfo(const QVariantMap &info);

    // --- maintenance: every API request answers 550 with these headers ---
    void setMaintenance(const QByteArray &start, const QByteArray &end, const QByteArray &adminUrl);
    void clearMaintenance();

    // --- what the side endpoints received ---
    QStringList counterKeys() const;        // open-counter "key" values
    QList<QUrlQuery> clicks() const;        // click-log queries

    // --- failure injection ---
    // The next `times` requests (-1: every one) of method ("*": any) whose
    // path equals path, or starts with it when path ends in "*", and, when
    // itemId is not empty, that name itemId (a query or form value, or a
    // segment of the path), get reply instead of the model's answer.
    void failNext(const QByteArray &method, const QString &path, const StandInReply &reply, int times = 1,
                  const QString &itemId = QString());
    // The same with a handler that runs (on the stand-in's thread, without
    // the model's lock) before the model answers; std::nullopt lets the model
    // answer as usual, e.g. after the handler changed something on disk.
    using Interceptor = std::function<std::optional<StandInReply>(const StandInRequest &)>;
    void intercept(const QByteArray &method, const QString &path, Interceptor handler, int times = 1,
                   const QString &itemId = QString());
    void clearFailures();

    // Requests of one method and path, in order.
    QList<StandInRequest> requests(const QByteArray &method, const QString &path) const;

    // --- keeping the model beyond one run ---
    // Everything a restart must keep: the tree with contents, the id
    // counters, the histories, the account and the device.
    struct Snapshot
    {
        QList<Item> items;          // the root included
        QString rootId;
        int nextId = 0;
        qint64 nextHistId = 0;
        int nextTask = 0;
        QHash<QString, QList<QVariantMap>> histories;
        QVariantMap account;
        QVariantMap device;
    };
    Snapshot snapshot() const;
    // Replaces the model with a snapshot; no history is written.
    void restore(const Snapshot &snapshot);
    // Called after every history entry is written (hmode, histid), on the
    // thread that wrote it, with the model's lock held: it must not call
    // back into the stand-in.
    using ChangeHandler = std::function<void(const QString &hmode, const QString &histId)>;
    void setChangeHandler(ChangeHandler handler);

private:
    struct State;
    StandInReply handle(const StandInRequest &request);
    std::optional<StandInReply> injected(const StandInRequest &request);
    StandInReply handleTransfer(const StandInRequest &request);

    std::shared_ptr<State> state;
    HttpStandIn server;
};
