#pragma once

#include "localcloud/cloudformat.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// One account's cloud disk: the tree of folders and files (a file's content
// is a blob named by its SHA-1, kept by the caller), the change history, the
// account record the client reads and the PCs registered with the disk.
//
// It keeps the service's rules: names are equal regardless of letter case,
// so a folder holds at most one entry of a case group; a folder never moves
// or copies into itself or below itself; the root never moves.
//
// Not thread-safe: the local cloud calls it under its own lock.
class CloudDisk
{
public:
    using Item = CloudItem;

    // Why a change was refused.
    enum class Refusal { None, NotFound, NotAFolder, NameTaken, IntoItself, BadName };

    explicit CloudDisk(const QString &diskId = QStringLiteral("DISK1"));

    QString diskId() const { return disk; }
    QString rootId() const { return root; }

    // --- the tree ---
    bool has(const QString &id) const { return items.contains(id); }
    const Item *find(const QString &id) const;
    QList<Item> childrenOf(const QString &folderId) const;
    // The entry of folderId whose name equals name regardless of letter case.
    QString childNamed(const QString &folderId, const QString &name) const;
    QStringList blobHashes() const;
    qint64 usedBytes() const;

    QString addFolder(const QString &parentId, const QString &name, Refusal *why = nullptr);
    // A new file, or new content of the file of that name (regardless of
    // letter case) when one exists.
    QString addFile(const QString &parentId, const QString &name, const QString &hash, qint64 bytes,
                    Refusal *why = nullptr);
    bool replaceContent(const QString &id, const QString &hash, qint64 bytes);
    Refusal move(const QString &id, const QString &targetFolderId);
    Refusal rename(const QString &id, const QString &name);
    Refusal copy(const QString &id, const QString &targetFolderId, const QString &name, QString *newId);
    bool remove(const QString &id);
    void setShare(const QString &id, const QString &shareRootYn, const QString &shareyn);

    // The form the listings and the metadata answer use.
    QVariantMap meta(const Item &item) const { return CloudFormat::meta(item); }

    // --- history ---
    QString append(const QString &acttype, const QVariantMap &fields, const QString &hmode = QStringLiteral("ES"));
    // An entry for the item's change: its fields, and for a move the folder
    // it went to ("tofolderid"), which the clients' replay needs.
    void record(const QString &fileCode, const QString &folderCode, const QString &id);
    void recordMove(const QString &id);
    const QList<QVariantMap> history(const QString &hmode) const { return histories.value(hmode); }
    qint64 currentHistoryId() const { return nextHistId - 1; }
    QString newTaskId() { return QStringLiteral("T%1").arg(nextTask++); }

    // --- account and devices ---
    QVariantMap account;
    QHash<QString, QVariantMap> devices;   // "id", "name", "status" by device id
    QVariantMap addDevice(const QString &name);

    // --- keeping it ---
    // What changed since the last takeChanges(), for the store to write.
    struct Changes
    {
        QSet<QString> items;                         // ids added, changed or removed
        QList<QPair<QString, QVariantMap>> entries;  // (hmode, entry) appended
        QSet<QString> droppedHashes;                 // contents an item stopped using
        bool any() const { return !items.isEmpty() || !entries.isEmpty(); }
    };
    Changes takeChanges();
    // Puts changes that could not be written back in front of newer ones.
    void restoreChanges(const Changes &earlier);
    bool hasChanges() const { return pending.any(); }

    // One request's change, kept or undone as a whole: begin() marks the
    // disk as it is; rollBack() puts it back so (items, names, history,
    // counters, account, devices and the changes not yet written), and
    // end() keeps what was done since. Between them, every item is saved
    // before its first change, so a change costs no copy of the disk.
    void begin();
    void rollBack();
    void end();

    // The disk without its items and history: counters, account, devices.
    QJsonObject headerJson() const;
    bool fromHeaderJson(const QJsonObject &object);
    // Filling a disk from the store: items and entries as they were kept.
    void loadItem(const Item &item);
    void loadEntry(const QString &hmode, const QVariantMap &entry);
    // Every item and entry counts as changed (a disk read from the former
    // whole-file format, on its way into the store).
    void markAllChanged();
    // false when the loaded items do not form one tree under the root.
    bool treeIsWhole() const;
    const QHash<QString, Item> &allItems() const { return items; }
    const QHash<QString, QList<QVariantMap>> &allHistories() const { return histories; }

    // The whole-file form of the first two data folder formats; false when
    // the object holds no tree.
    bool fromJson(const QJsonObject &object);
    static Item itemFromJson(const QJsonObject &object);

    static bool validName(const QString &name);

private:
    QString newId() { return QString::number(nextId++); }
    // Why a new item of this name cannot go into parentId (None when it can).
    Refusal checkNewChild(const QString &parentId, const QString &name) const;
    // Why the item cannot go into targetFolderId by a move or a copy, its
    // name aside (None when it can).
    Refusal checkPlaceFor(const QString &id, const QString &targetFolderId) const;
    // Gives the item a new id, its place and the time now, and keeps it.
    QString insertNew(Item item, const QString &parentId, const QString &name);
    // id is folderId or inside it. Walks up from folderId to the root, however
    // deep; a walk that does not end at the root (a broken tree) counts as
    // below, so that nothing moves on such ground.
    bool isBelow(const QString &id, const QString &folderId) const;
    // The folder's whole subtree, parents before their children, built
    // without recursion (a tree may be thousands of levels deep).
    QStringList subtree(const QString &id) const;
    QString copyTree(const QString &id, const QString &target, const QString &name);
    void removeTree(const QString &id);
    // Keeps the index of names by folder and the change set in step.
    void place(const Item &item);
    void unplace(const Item &item);
    // Called before the item changes (or is made or removed).
    void touch(const QString &id);

    QString disk;
    QString root = QStringLiteral("1");
    QHash<QString, Item> items;
    // folder id -> case-folded name -> id: a name's lookup in a large folder
    // does not read the whole disk.
    QHash<QString, QHash<QString, QString>> names;
    Changes pending;
    int nextId = 100;
    qint64 nextHistId = 10000001;   // ids as long as the service's
    int nextTask = 1;
    int nextDevice = 1;
    QHash<QString, QList<QVariantMap>> histories;

    struct Journal
    {
        bool open = false;
        QHash<QString, std::optional<Item>> before;   // by id; none: the item did not exist
        QHash<QString, qsizetype> historySizes;        // by hmode, before the first entry
        int nextId = 0;
        qint64 nextHistId = 0;
        int nextTask = 0;
        int nextDevice = 0;
        QVariantMap account;
        QHash<QString, QVariantMap> devices;
        Changes pending;
    };
    Journal journal;
};
