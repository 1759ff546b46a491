/*
 * Keeps one cloud disk in memory: items by id, an index from each folder to its children by
 * case-folded name, history lists per mode, devices and counters. Every change goes through touch,
 * which adds the id to the pending changes. While begin() has opened a journal, touch also records
 * the item's state before its first change, so rollBack can restore the items, the name index, the
 * histories and the counters. takeChanges hands the collected ids, history entries and dropped
 * hashes to the caller and empties them; restoreChanges merges a taken set back ahead of newer
 * ones. fromJson, fromHeaderJson, loadItem and loadEntry rebuild the disk without marking
 * anything, and markAllChanged then marks all of it.
 */
#include "localcloud/clouddisk.h"

#include <QJsonArray>

#include <algorithm>

namespace {

// The content hash of an empty file.
const QString kEmptyHash = QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709");

// Names are equal regardless of letter case.
QString nameKey(const QString &name)
{
    // "Report.TXT" and "report.txt" give the same key, so one folder cannot hold both.
    return name.toCaseFolded();
}

} // namespace

CloudDisk::CloudDisk(const QString &diskId)
    : disk(diskId)
{
    Item top;
    top.id = root;
    // The root is never placed in names, so it has no name entry under any folder.
    top.parentId = QStringLiteral("0");
    top.isDir = true;
    top.modified = QDateTime::currentDateTimeUtc();
    items.insert(top.id, top);
    // Marked pending, so the first takeChanges includes the root.
    touch(top.id);
    account = CloudFormat::newAccount(root, disk);
}

bool CloudDisk::validName(const QString &name)
{
    // Example: "a/b", "..", and "" are refused; "a.b" passes.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

const CloudDisk::Item *CloudDisk::find(const QString &id) const
{
    const auto found = items.constFind(id);
    // The pointer points into the hash and is valid only until items is next changed.
    return found == items.constEnd() ? nullptr : &found.value();
}

QList<CloudDisk::Item> CloudDisk::childrenOf(const QString &folderId) const
{
    QList<Item> list;
    for (const QString &id : names.value(folderId))
        list.append(items.value(id));
    // Sorted by the exact name, case included, so "B" comes before "a".
    std::sort(list.begin(), list.end(), [](const Item &a, const Item &b) { return a.name < b.name; });
    return list;
}

QString CloudDisk::childNamed(const QString &folderId, const QString &name) const
{
    const auto folder = names.constFind(folderId);
    // An empty string means a folder without children or no match; callers treat it as a free
    // name.
    return folder == names.constEnd() ? QString() : folder->value(nameKey(name));
}

void CloudDisk::place(const Item &item)
{
    // A second item with the same key under the same parent would replace the entry; callers check
    // childNamed first.
    if (item.id != root)
        names[item.parentId].insert(nameKey(item.name), item.id);
    touch(item.id);
}

void CloudDisk::unplace(const Item &item)
{
    auto folder = names.find(item.parentId);
    if (folder != names.end()) {
        folder->remove(nameKey(item.name));
        // A folder's map is dropped when it empties, so names holds only folders that have
        // children.
        if (folder->isEmpty())
            names.erase(folder);
    }
    touch(item.id);
}

QStringList CloudDisk::subtree(const QString &id) const
{
    QStringList order{id};
    // The list grows while it is scanned, so each item is listed after its parent; copyTree relies
    // on this order. Example: root holding A, and A holding C, gives root, A, C.
    for (qsizetype next = 0; next < order.size(); ++next) {
        for (const QString &child : names.value(order.at(next)))
            order.append(child);
    }
    return order;
}

QStringList CloudDisk::blobHashes() const
{
    QStringList hashes;
    // One entry per file, so a hash shared by several files appears several times.
    for (const Item &item : items) {
        if (!item.isDir)
            hashes.append(item.hash);
    }
    return hashes;
}

qint64 CloudDisk::usedBytes() const
{
    qint64 used = 0;
    for (const Item &item : items)
        used += item.isDir ? 0 : item.bytes;
    return used;
}

// Walks from folderId up through the parents and is true when it meets id. Reaching the root first
// gives false; a missing parent, or more than items.size() + 1 steps, gives true, so a broken
// chain counts as "below". Example: with C inside A, isBelow(A, C) goes C, then A, and returns
// true.
bool CloudDisk::isBelow(const QString &id, const QString &folderId) const
{
    QString current = folderId;
    // A walk longer than the disk has items has met a cycle.
    for (qsizetype steps = 0; steps <= items.size(); ++steps) {
        if (current == id)
            return true;
        if (current == root)
            return false;
        const auto found = items.constFind(current);
        if (found == items.constEnd())
            return true;
        current = found->parentId;
    }
    return true;
}

CloudDisk::Refusal CloudDisk::checkNewChild(const QString &parentId, const QString &name) const
{
    // The order decides which refusal wins: a missing parent, then a file as parent, then a bad
    // name, then a taken name.
    const Item *parent = find(parentId);
    if (!parent)
        return Refusal::NotFound;
    if (!parent->isDir)
        return Refusal::NotAFolder;
    if (!validName(name))
        return Refusal::BadName;
    if (!childNamed(parentId, name).isEmpty())
        return Refusal::NameTaken;
    return Refusal::None;
}

QString CloudDisk::addFolder(const QString &parentId, const QString &name, Refusal *why)
{
    const Refusal refusal = checkNewChild(parentId, name);
    // Set even on success, to None.
    if (why)
        *why = refusal;
    if (refusal != Refusal::None)
        return QString();
    Item item;
    item.isDir = true;
    return insertNew(item, parentId, name);
}

QString CloudDisk::addFile(const QString &parentId, const QString &name, const QString &hash, qint64 bytes,
                           Refusal *why)
{
    const Refusal refusal = checkNewChild(parentId, name);
    if (why)
        *why = refusal;
    if (refusal != Refusal::None)
        return QString();
    Item item;
    // A file without a hash gets kEmptyHash; every new file starts at revision "1".
    item.hash = hash.isEmpty() ? kEmptyHash : hash;
    item.bytes = bytes;
    item.revision = QStringLiteral("1");
    return insertNew(item, parentId, name);
}

QString CloudDisk::insertNew(Item item, const QString &parentId, const QString &name)
{
    item.id = newId();
    item.parentId = parentId;
    item.name = name;
    item.modified = QDateTime::currentDateTimeUtc();
    // Touched before the insert, so the journal records the id as absent and rollBack removes it
    // again.
    touch(item.id);
    items.insert(item.id, item);
    place(item);
    return item.id;
}

bool CloudDisk::replaceContent(const QString &id, const QString &hash, qint64 bytes)
{
    auto found = items.find(id);
    if (found == items.end() || found->isDir)
        return false;
    // The old hash is dropped only when the content differs; writing the same content again drops
    // nothing.
    if (found->hash != hash)
        pending.droppedHashes.insert(found->hash);
    // Touched before any field changes, so the journal keeps the old state.
    touch(id);
    found->hash = hash;
    found->bytes = bytes;
    // Example: "3" becomes "4"; a revision that is not a number reads as 0 and becomes "1".
    found->revision = QString::number(found->revision.toInt() + 1);
    found->modified = QDateTime::currentDateTimeUtc();
    return true;
}

CloudDisk::Refusal CloudDisk::checkPlaceFor(const QString &id, const QString &targetFolderId) const
{
    const Item *item = find(id);
    const Item *target = find(targetFolderId);
    // A missing item or target, or the root as item, is NotFound; the root can be neither moved
    // nor copied.
    if (!item || id == root || !target)
        return Refusal::NotFound;
    if (!target->isDir)
        return Refusal::NotAFolder;
    // A folder cannot go into itself or anything below it; a file may go into any folder.
    if (item->isDir && isBelow(id, targetFolderId))
        return Refusal::IntoItself;
    return Refusal::None;
}

CloudDisk::Refusal CloudDisk::move(const QString &id, const QString &targetFolderId)
{
    if (const Refusal refusal = checkPlaceFor(id, targetFolderId); refusal != Refusal::None)
        return refusal;
    const Item *item = find(id);
    // Moving into the current parent succeeds without touching anything.
    if (item->parentId == targetFolderId)
        return Refusal::None;
    if (!childNamed(targetFolderId, item->name).isEmpty())
        return Refusal::NameTaken;
    // Unplaced while parentId is still the old one, so the old folder's entry is removed.
    unplace(*item);
    Item &moved = items[id];
    moved.parentId = targetFolderId;
    place(moved);
    return Refusal::None;
}

CloudDisk::Refusal CloudDisk::rename(const QString &id, const QString &name)
{
    const Item *item = find(id);
    if (!item || id == root)
        return Refusal::NotFound;
    if (!validName(name))
        return Refusal::BadName;
    const QString other = childNamed(item->parentId, name);
    // The only match may be the item itself, so renaming "a.txt" to "A.TXT" passes.
    if (!other.isEmpty() && other != id)
        return Refusal::NameTaken;
    // Unplaced under the old name, before the name changes.
    unplace(*item);
    Item &renamed = items[id];
    renamed.name = name;
    place(renamed);
    return Refusal::None;
}

CloudDisk::Refusal CloudDisk::copy(const QString &id, const QString &targetFolderId, const QString &name,
                                   QString *newId)
{
    if (const Refusal refusal = checkPlaceFor(id, targetFolderId); refusal != Refusal::None)
        return refusal;
    const Item *item = find(id);
    // An empty name keeps the source's name, so a copy into the same folder needs a new name to
    // pass the clash check below.
    const QString copyName = name.isEmpty() ? item->name : name;
    if (!validName(copyName))
        return Refusal::BadName;
    if (!childNamed(targetFolderId, copyName).isEmpty())
        return Refusal::NameTaken;
    const QString made = copyTree(id, targetFolderId, copyName);
    if (newId)
        *newId = made;
    return Refusal::None;
}

QString CloudDisk::copyTree(const QString &id, const QString &target, const QString &name)
{
    // Listed before the first copy is placed: the target may lie below id's
    // siblings, never below id itself (checkPlaceFor).
    const QStringList sources = subtree(id);
    // The map starts with the source's parent mapped to target, so the top copy lands in target.
    // Each later item finds its parent's copy because subtree lists parents first.
    QHash<QString, QString> copyOf{{items.value(id).parentId, target}};
    for (const QString &source : sources) {
        // Copies keep every field but id, parentId and, on the top item only, name; files keep
        // their hash, so they share the same content.
        Item item = items.value(source);
        item.id = newId();
        item.parentId = copyOf.value(item.parentId);
        if (source == id)
            item.name = name;
        copyOf.insert(source, item.id);
        touch(item.id);
        items.insert(item.id, item);
        place(item);
    }
    return copyOf.value(id);
}

bool CloudDisk::remove(const QString &id)
{
    if (!items.contains(id) || id == root)
        return false;
    removeTree(id);
    return true;
}

void CloudDisk::removeTree(const QString &id)
{
    // Listed before anything is removed.
    const QStringList gone = subtree(id);
    // Only the top item leaves its parent's map; the maps of folders inside go with names.remove
    // below.
    unplace(items.value(id));
    for (const QString &each : gone) {
        touch(each);
        const Item item = items.take(each);
        names.remove(each);
        // Each removed file's hash goes to droppedHashes.
        if (!item.isDir)
            pending.droppedHashes.insert(item.hash);
    }
}

void CloudDisk::setShare(const QString &id, const QString &shareRootYn, const QString &shareyn)
{
    auto found = items.find(id);
    if (found == items.end())
        return;
    touch(id);
    // An empty argument leaves that flag as it is, so "" cannot clear a flag.
    if (!shareRootYn.isEmpty())
        found->shareRootYn = shareRootYn;
    if (!shareyn.isEmpty())
        found->shareyn = shareyn;
}

QString CloudDisk::append(const QString &acttype, const QVariantMap &fields, const QString &hmode)
{
    // While a journal is open, a mode's history length before its first append is saved, so
    // rollBack can cut the list back.
    if (journal.open && !journal.historySizes.contains(hmode))
        journal.historySizes.insert(hmode, histories.value(hmode).size());
    // The counter is taken, then raised; rollBack restores it.
    const QString histid = QString::number(nextHistId++);
    const QVariantMap entry = CloudFormat::historyEntry(disk, histid, acttype, fields);
    histories[hmode].append(entry);
    // The entry is also queued in pending for the caller of takeChanges.
    pending.entries.append({hmode, entry});
    return histid;
}

void CloudDisk::record(const QString &fileCode, const QString &folderCode, const QString &id)
{
    const Item *item = find(id);
    // A missing item records nothing; the item's kind picks the code.
    if (item)
        append(item->isDir ? folderCode : fileCode, CloudFormat::itemFields(*item));
}

void CloudDisk::recordMove(const QString &id)
{
    const Item *item = find(id);
    if (!item)
        return;
    // ED3 for a folder, EF3 for a file.
    append(item->isDir ? QStringLiteral("ED3") : QStringLiteral("EF3"), CloudFormat::moveFields(*item));
}

QVariantMap CloudDisk::addDevice(const QString &name)
{
    // Ids run DEV1, DEV2 and so on; fromHeaderJson raises nextDevice past the largest loaded one.
    const QString id = QStringLiteral("DEV%1").arg(nextDevice++);
    const QVariantMap device{{QStringLiteral("id"), id},
                             {QStringLiteral("name"), name},
                             {QStringLiteral("status"), QStringLiteral("Y")}};
    devices.insert(id, device);
    return device;
}

CloudDisk::Item CloudDisk::itemFromJson(const QJsonObject &object)
{
    Item item;
    item.id = object.value(QStringLiteral("id")).toString();
    item.parentId = object.value(QStringLiteral("parentId")).toString();
    item.name = object.value(QStringLiteral("name")).toString();
    item.isDir = object.value(QStringLiteral("isDir")).toBool();
    // Read as a double, so byte counts are exact up to 2^53.
    item.bytes = qint64(object.value(QStringLiteral("bytes")).toDouble());
    item.hash = object.value(QStringLiteral("hash")).toString();
    item.revision = object.value(QStringLiteral("revision")).toString();
    // Text that is not ISO with milliseconds gives an invalid date.
    item.modified = QDateTime::fromString(object.value(QStringLiteral("modified")).toString(), Qt::ISODateWithMs);
    // Missing share flags default to "N".
    item.shareRootYn = object.value(QStringLiteral("shareRootYn")).toString(QStringLiteral("N"));
    item.shareyn = object.value(QStringLiteral("shareyn")).toString(QStringLiteral("N"));
    item.shareid = object.value(QStringLiteral("shareid")).toString();
    item.disable = object.value(QStringLiteral("disable")).toBool();
    return item;
}

void CloudDisk::touch(const QString &id)
{
    // Only the first touch of an id within a journal stores its earlier state; nullopt marks an id
    // that did not exist then.
    if (journal.open && !journal.before.contains(id)) {
        const auto found = items.constFind(id);
        journal.before.insert(id, found == items.constEnd() ? std::nullopt : std::optional<Item>(*found));
    }
    pending.items.insert(id);
}

void CloudDisk::begin()
{
    // Resets any earlier journal and takes copies of the counters, account, devices and pending;
    // items are copied only when touched later.
    journal = Journal();
    journal.open = true;
    journal.nextId = nextId;
    journal.nextHistId = nextHistId;
    journal.nextTask = nextTask;
    journal.nextDevice = nextDevice;
    journal.account = account;
    journal.devices = devices;
    journal.pending = pending;
}

void CloudDisk::end()
{
    // The changes stay; only the record needed to undo them is dropped.
    journal = Journal();
}

void CloudDisk::rollBack()
{
    if (!journal.open)
        return;
    // First every changed item leaves the index of names as it is now, then
    // each takes its former place: two items that swapped names meet no
    // clash on the way back.
    for (auto it = journal.before.cbegin(); it != journal.before.cend(); ++it) {
        const auto now = items.constFind(it.key());
        if (now == items.constEnd() || now->id == root)
            continue;
        auto folder = names.find(now->parentId);
        // The entry is removed only if it still points at this id, so a key another item holds now
        // stays.
        if (folder != names.end() && folder->value(nameKey(now->name)) == now->id) {
            folder->remove(nameKey(now->name));
            if (folder->isEmpty())
                names.erase(folder);
        }
    }
    // Ids that did not exist before are removed with their own child map; all others get their old
    // state and name entry back.
    for (auto it = journal.before.cbegin(); it != journal.before.cend(); ++it) {
        if (!it.value()) {
            items.remove(it.key());
            names.remove(it.key());
            continue;
        }
        const Item &item = *it.value();
        items.insert(item.id, item);
        if (item.id != root)
            names[item.parentId].insert(nameKey(item.name), item.id);
    }
    // A mode whose saved length is 0 had no entries, so its list is removed; the others are cut to
    // their saved length.
    for (auto it = journal.historySizes.cbegin(); it != journal.historySizes.cend(); ++it) {
        if (it.value() == 0)
            histories.remove(it.key());
        else
            histories[it.key()].resize(it.value());
    }
    nextId = journal.nextId;
    nextHistId = journal.nextHistId;
    nextTask = journal.nextTask;
    nextDevice = journal.nextDevice;
    account = journal.account;
    devices = journal.devices;
    // pending is restored too, so the undone changes are never reported.
    pending = journal.pending;
    journal = Journal();
}

CloudDisk::Changes CloudDisk::takeChanges()
{
    Changes taken;
    // The swap leaves pending empty.
    std::swap(taken, pending);
    return taken;
}

void CloudDisk::restoreChanges(const Changes &earlier)
{
    pending.items.unite(earlier.items);
    // Earlier entries go first, so the history keeps its order.
    pending.entries = earlier.entries + pending.entries;
    pending.droppedHashes.unite(earlier.droppedHashes);
}

QJsonObject CloudDisk::headerJson() const
{
    QJsonObject storedDevices;
    for (auto it = devices.begin(); it != devices.end(); ++it)
        storedDevices.insert(it.key(), QJsonObject::fromVariantMap(it.value()));
    return QJsonObject{{QStringLiteral("diskId"), disk},
                       {QStringLiteral("rootId"), root},
                       {QStringLiteral("nextId"), nextId},
                       {QStringLiteral("nextHistId"), double(nextHistId)},
                       {QStringLiteral("nextTask"), nextTask},
                       {QStringLiteral("nextDevice"), nextDevice},
                       {QStringLiteral("account"), QJsonObject::fromVariantMap(account)},
                       {QStringLiteral("devices"), storedDevices}};
}

// No touch: loading leaves pending empty.
void CloudDisk::loadItem(const Item &item)
{
    items.insert(item.id, item);
    if (item.id != root)
        names[item.parentId].insert(nameKey(item.name), item.id);
}

void CloudDisk::loadEntry(const QString &hmode, const QVariantMap &entry)
{
    histories[hmode].append(entry);
}

void CloudDisk::markAllChanged()
{
    // Every item and every history entry is marked, as if all of it were new.
    for (const Item &item : std::as_const(items))
        touch(item.id);
    for (auto it = histories.cbegin(); it != histories.cend(); ++it) {
        for (const QVariantMap &entry : it.value())
            pending.entries.append({it.key(), entry});
    }
}

bool CloudDisk::treeIsWhole() const
{
    // False when the root is missing or some item is not reachable from it: an orphan, a cycle, or
    // two children of one folder with the same name key.
    return items.contains(root) && subtree(root).size() == items.size();
}

// Reads the whole-file form of the second format, and the top level of the
// first data folder format, which held the one disk next to the accounts.
bool CloudDisk::fromJson(const QJsonObject &object)
{
    if (!fromHeaderJson(object))
        return false;
    for (const QJsonValue &value : object.value(QStringLiteral("items")).toArray()) {
        const Item item = itemFromJson(value.toObject());
        // Items without an id are skipped.
        if (!item.id.isEmpty())
            loadItem(item);
    }
    // The root id from the header must be among the loaded items.
    if (!items.contains(root))
        return false;
    const QJsonObject stored = object.value(QStringLiteral("histories")).toObject();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        for (const QJsonValue &entry : it.value().toArray())
            loadEntry(it.key(), entry.toObject().toVariantMap());
    }
    return true;
}

bool CloudDisk::fromHeaderJson(const QJsonObject &object)
{
    items.clear();
    names.clear();
    histories.clear();
    pending = Changes();
    const QVariantMap storedAccount = object.value(QStringLiteral("account")).toObject().toVariantMap();
    for (auto it = storedAccount.begin(); it != storedAccount.end(); ++it)
        account.insert(it.key(), it.value());
    // The top-level diskId wins; otherwise the account's own diskId is used.
    disk = object.value(QStringLiteral("diskId")).toString(account.value(QStringLiteral("diskId")).toString());
    root = object.value(QStringLiteral("rootId")).toString();
    nextId = object.value(QStringLiteral("nextId")).toInt();
    nextHistId = qint64(object.value(QStringLiteral("nextHistId")).toDouble());
    // At least 1.
    nextTask = qMax(1, object.value(QStringLiteral("nextTask")).toInt());
    // On failure the content is already cleared.
    if (disk.isEmpty() || root.isEmpty() || nextId <= 0 || nextHistId <= 0)
        return false;
    account.insert(QStringLiteral("diskId"), disk);
    account.insert(QStringLiteral("rootId"), root);

    devices.clear();
    const QJsonObject storedDevices = object.value(QStringLiteral("devices")).toObject();
    for (auto it = storedDevices.begin(); it != storedDevices.end(); ++it)
        devices.insert(it.key(), it.value().toObject().toVariantMap());
    // Data that knew one device only.
    const QVariantMap single = object.value(QStringLiteral("device")).toObject().toVariantMap();
    // The single device is used only when no devices map was stored.
    if (devices.isEmpty() && !single.value(QStringLiteral("id")).toString().isEmpty())
        devices.insert(single.value(QStringLiteral("id")).toString(), single);
    nextDevice = qMax(1, object.value(QStringLiteral("nextDevice")).toInt());
    // nextDevice ends one past the highest DEVn; for example, DEV3 and DEV7 with a stored 2 give
    // 8.
    for (const QString &id : devices.keys()) {
        if (id.startsWith(QLatin1String("DEV")))
            nextDevice = qMax(nextDevice, id.mid(3).toInt() + 1);
    }
    return true;
}
