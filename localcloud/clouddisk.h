#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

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
    struct Item
    {
        QString id;
        QString parentId;
        QString name;            // full name, extension included
        bool isDir = false;
        qint64 bytes = 0;
        QString hash;            // lower-case SHA-1 of the content
        QString revision;
        QDateTime modified;
        QString shareRootYn = QStringLiteral("N");
        QString shareyn = QStringLiteral("N");
        QString shareid;
        bool disable = false;
    };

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
    QVariantMap meta(const Item &item) const;

    // --- history ---
    QString append(const QString &acttype, const QVariantMap &fields, const QString &hmode = QStringLiteral("ES"));
    void record(const QString &fileCode, const QString &folderCode, const QString &id);
    // The fields a history entry names the item by.
    static QVariantMap itemFields(const Item &item);
    const QList<QVariantMap> history(const QString &hmode) const { return histories.value(hmode); }
    qint64 currentHistoryId() const { return nextHistId - 1; }
    QString newTaskId() { return QStringLiteral("T%1").arg(nextTask++); }

    // --- account and devices ---
    QVariantMap account;
    QHash<QString, QVariantMap> devices;   // "id", "name", "status" by device id
    QVariantMap addDevice(const QString &name);

    // --- keeping it ---
    QJsonObject toJson() const;
    // false when the object holds no tree.
    bool fromJson(const QJsonObject &object);
    static Item itemFromJson(const QJsonObject &object);
    static QJsonObject itemToJson(const Item &item);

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
    bool isBelow(const QString &id, const QString &folderId) const;   // id is folderId or inside it
    QString copyTree(const QString &id, const QString &target, const QString &name);
    void removeTree(const QString &id);

    QString disk;
    QString root = QStringLiteral("1");
    QHash<QString, Item> items;
    int nextId = 100;
    qint64 nextHistId = 10000001;   // ids as long as the service's
    int nextTask = 1;
    int nextDevice = 1;
    QHash<QString, QList<QVariantMap>> histories;
};
