#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// The forms in which the service writes its disk: an item's metadata, the
// entries and pages of the change history, the account record and the login
// server's answers. The local cloud writes them, and so do the tests'
// stand-ins of the service, which build on this part of the cloud only: it
// needs Qt Core and nothing of the cloud's server.

// One folder or file of a disk, as the service keeps it.
struct CloudItem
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

namespace CloudFormat {

// A file's name as the service splits it: the base and the extension after
// the last dot ("a.tar.gz": "a.tar", "gz"; "notes." and ".": no extension).
QPair<QString, QString> splitName(const QString &name);

// A time as the service writes it: "yyyyMMddHHmmss" in local time, the
// form the client reads back as local time.
QString modifiedText(const QDateTime &time);

// The form the listings and the metadata answer give an item in.
QVariantMap meta(const CloudItem &item);

// Which entries one page of a folder's listing holds, [first, end) of
// count: "to" counts pages from 1, and an empty length lists them all.
QPair<qsizetype, qsizetype> pageBounds(qsizetype count, const QString &to, const QString &length);
// The answer of a folder's listing: its metadata with one page of entries.
QVariantMap listing(const CloudItem &folder, const QVariantList &page, qsizetype count);

template <typename Item>
QVariantMap listing(const CloudItem &folder, const QList<Item> &contents, const QString &to, const QString &length)
{
    const auto [first, end] = pageBounds(contents.size(), to, length);
    QVariantList page;
    for (qsizetype i = first; i < end; ++i)
        page.append(meta(contents.at(i)));
    return listing(folder, page, contents.size());
}

// The fields a history entry names the item by.
QVariantMap itemFields(const CloudItem &item);
// An item's fields for a move: also the folder it went to ("tofolderid"),
// which the clients' replay needs.
QVariantMap moveFields(const CloudItem &item);
// A history entry: fields add keys or replace the defaults, never the id
// and the action.
QVariantMap historyEntry(const QString &diskId, const QString &histId, const QString &acttype,
                         const QVariantMap &fields);
// One page of the history after the id `after`: the oldest `length`
// entries (100 when length is not positive), newest first, and how many
// entries follow `after` in all ("totalCnt").
QVariantMap historyPage(const QList<QVariantMap> &entries, qint64 after, int length);
// How many entries follow the id `after`.
int historyCount(const QList<QVariantMap> &entries, qint64 after);

// A new disk's account record.
QVariantMap newAccount(const QString &rootId, const QString &diskId);

// The token forms' answer: {"authToken": token}, or a failure without one
// when token is empty.
QByteArray tokenBody(const QString &token);
// A 1x1 transparent GIF, the login server's keep-alive image.
const QByteArray &keepAlivePixel();

} // namespace CloudFormat
