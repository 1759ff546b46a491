/*
 * Turns disk items, history lists and account defaults into the QVariantMap and byte forms the
 * service answers in. meta() gives an item's listing form, and listing() wraps a page of those
 * that pageBounds() picks. itemFields() and moveFields() supply the fields that historyEntry()
 * wraps, and historyPage() and historyCount() later filter those entries by histid. Only
 * keepAlivePixel() keeps a value between calls.
 */
#include "localcloud/cloudformat.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace CloudFormat {

QPair<QString, QString> splitName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The second test makes a trailing dot yield no extension. A leading dot still splits, so
    // ".profile" gives an empty base and "profile".
    if (dot >= 0 && dot < name.size() - 1)
        return {name.left(dot), name.mid(dot + 1)};
    return {name, QString()};
}

QString modifiedText(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss"));
}

QVariantMap meta(const CloudItem &item)
{
    // A folder's name goes out whole as the base with an empty extension, so a folder named "v1.2"
    // keeps its dot.
    const auto [base, extension] = item.isDir ? qMakePair(item.name, QString()) : splitName(item.name);
    return {{QStringLiteral("id"), item.id},
            {QStringLiteral("parentId"), item.parentId},
            {QStringLiteral("name"), base},
            {QStringLiteral("extension"), extension},
            {QStringLiteral("isDir"), item.isDir},
            {QStringLiteral("bytes"), item.bytes},
            {QStringLiteral("hash"), item.hash},
            {QStringLiteral("revision"), item.revision},
            {QStringLiteral("modified"), modifiedText(item.modified)},
            {QStringLiteral("shareRootYn"), item.shareRootYn},
            {QStringLiteral("shareyn"), item.shareyn},
            {QStringLiteral("shareid"), item.shareid},
            {QStringLiteral("disable"), item.disable},
            {QStringLiteral("status"), QStringLiteral("N")}};
}

QPair<qsizetype, qsizetype> pageBounds(qsizetype count, const QString &to, const QString &length)
{
    // A page number that is missing, zero or not numeric reads as page 1, and a length that is not
    // a positive number reads as 1. Example: count 25, to "3", length "10" gives first 20 and end
    // 25; page 4 gives 25 and 25, an empty page.
    const qsizetype page = qMax(1, to.toInt());
    const qsizetype size = length.isEmpty() ? count : qMax(1, length.toInt());
    // In qsizetype: a large page number times a large length stays in range.
    const qsizetype first = qMin(count, (page - 1) * size);
    return {first, qMin(count, first + size)};
}

QVariantMap listing(const CloudItem &folder, const QVariantList &page, qsizetype count)
{
    QVariantMap info = meta(folder);
    info.insert(QStringLiteral("contents"), page);
    // countContents carries the folder's whole count, not the size of this page.
    info.insert(QStringLiteral("countContents"), int(count));
    return {{QStringLiteral("metaInfo"), info},
            {QStringLiteral("status"), QStringLiteral("N")},
            {QStringLiteral("parentId"), folder.parentId},
            {QStringLiteral("sync_request_interval"), 0}};
}

QVariantMap itemFields(const CloudItem &item)
{
    // A folder names itself in folderid, while a file names its parent there and puts its own id
    // in fileid.
    QVariantMap fields{{QStringLiteral("folderid"), item.isDir ? item.id : item.parentId}};
    if (item.isDir) {
        fields.insert(QStringLiteral("foldername"), item.name);
    } else {
        const auto [base, extension] = splitName(item.name);
        fields.insert(QStringLiteral("fileid"), item.id);
        fields.insert(QStringLiteral("filename"), base);
        fields.insert(QStringLiteral("extension"), extension);
    }
    return fields;
}

QVariantMap moveFields(const CloudItem &item)
{
    QVariantMap fields = itemFields(item);
    // This holds the item's current parentId, which is the destination when the item is passed
    // after its move.
    fields.insert(QStringLiteral("tofolderid"), item.parentId);
    return fields;
}

QVariantMap historyEntry(const QString &diskId, const QString &histId, const QString &acttype,
                         const QVariantMap &fields)
{
    QVariantMap entry{{QStringLiteral("taskyn"), QStringLiteral("N")}, {QStringLiteral("diskid"), diskId}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        entry.insert(it.key(), it.value());
    // These are inserted after the caller's fields, so a histid or acttype among those fields is
    // overwritten.
    entry.insert(QStringLiteral("histid"), histId);
    entry.insert(QStringLiteral("acttype"), acttype);
    return entry;
}

QVariantMap historyPage(const QList<QVariantMap> &entries, qint64 after, int length)
{
    if (length <= 0)
        length = 100;
    QVariantList list;
    int total = 0;
    // Walks the entries in their stored order, keeping the first length that follow after and
    // counting all of them. With ids 1 to 5 stored in order, after 2 and length 2, the list
    // becomes [4, 3] and totalCnt is 3.
    for (const QVariantMap &entry : entries) {
        if (entry.value(QStringLiteral("histid")).toLongLong() <= after)
            continue;
        ++total;
        if (list.size() < length)
            list.append(entry);
    }
    std::reverse(list.begin(), list.end());
    return {{QStringLiteral("totalCnt"), total}, {QStringLiteral("list"), list}};
}

int historyCount(const QList<QVariantMap> &entries, qint64 after)
{
    int count = 0;
    // This is the same test historyPage() uses for totalCnt, so both agree on the count.
    for (const QVariantMap &entry : entries)
        count += entry.value(QStringLiteral("histid")).toLongLong() > after ? 1 : 0;
    return count;
}

QVariantMap newAccount(const QString &rootId, const QString &diskId)
{
    // used starts at 0, and the quota is 10 GiB (10 × 1024³ bytes).
    return {{QStringLiteral("server"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("port"), QStringLiteral("0")},
            {QStringLiteral("channel"), QStringLiteral("CH1")},
            {QStringLiteral("rootId"), rootId},
            {QStringLiteral("diskId"), diskId},
            {QStringLiteral("notiCount"), 10},
            {QStringLiteral("insert_dummy_history_interval"), 0},
            {QStringLiteral("count_history_for_fullsync"), 1000},
            {QStringLiteral("sync_retry_interval"), 0},
            {QStringLiteral("length_of_fetched_metadata"), 1000},
            {QStringLiteral("quota_info"), QVariantMap{{QStringLiteral("used"), 0},
                                                       {QStringLiteral("quota"), 10737418240LL}}}};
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

const QByteArray &keepAlivePixel()
{
    // Built once, on the first call, and returned by reference, so every caller shares the same
    // bytes.
    static const QByteArray bytes = QByteArray::fromHex(
        "47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b");
    return bytes;
}

} // namespace CloudFormat
