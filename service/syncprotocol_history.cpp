/*
 * Builds the query paths of the history and metadata requests, sends each with get on the plainUrl
 * form of the path, and parses the reply with readJson or readJsonMap into the caller's out
 * parameter. Each method returns the reader's success flag. The methods that convert a value (a
 * count, a string or a list) write it only when the reader succeeds. Optional query items are
 * added only when they are non-empty or positive.
 */
#include "service/syncprotocol.h"

#include <QNetworkReply>
#include <QStringList>

// History and metadata requests. All are GETs without a body; the
// asynchronous forms differ only in their path or in "async=true".

bool SyncProtocol::historyList(const QString &hmode, const QString &histid, int length, QVariantMap &out, bool async)
{
    QStringList items;
    if (!hmode.isEmpty())
        items.append(QStringLiteral("hmode=") + hmode);
    if (!histid.isEmpty())
        items.append(QStringLiteral("histid=") + histid);
    // A length of zero or below leaves the length item out entirely.
    if (length > 0)
        items.append(QStringLiteral("length=") + QString::number(length));
    const QString path = async ? QStringLiteral("/disk/api/1/history/async?%1&cd=PCW&v=1.1.0.45")
                               : QStringLiteral("/disk/api/1/history?%1&cd=PCW&v=1.1.0.45");
    return readJsonMap(get(plainUrl(path.arg(items.join(QLatin1Char('&'))))), out);
}

bool SyncProtocol::historyCount(const QString &historyid, const QString &hmode, int &count, bool async)
{
    const QString path = async ? QStringLiteral("/disk/api/0/history/cnt/async?historyid=%1&hmode=%2&cd=PCW")
                               : QStringLiteral("/disk/api/0/history/cnt?historyid=%1&hmode=%2&cd=PCW");
    QVariant value;
    // On a failed read count keeps its old value; toInt gives 0 for JSON that is not a number.
    if (!readJson(get(plainUrl(path.arg(historyid, hmode))), value))
        return false;
    count = value.toInt();
    return true;
}

bool SyncProtocol::historyCurrent(QString &out, const QString &histid, bool async)
{
    QString path = async ? QStringLiteral("/disk/api/0/history/current/async?cd=PCW&v=1.1.0.45")
                         : QStringLiteral("/disk/api/0/history/current?cd=PCW&v=1.1.0.45");
    // histid is appended after the fixed items, so the query order is cd, v, histid.
    if (!histid.isEmpty())
        path += QStringLiteral("&histid=") + histid;
    QVariant value;
    if (!readJson(get(plainUrl(path)), value))
        return false;
    out = value.toString();
    return true;
}

bool SyncProtocol::historyCurrentCheck(const QString &histid, QVariantMap &out)
{
    // This check request has no asynchronous form.
    QString path = QStringLiteral("/disk/api/0/history/current/check?cd=PCW");
    if (!histid.isEmpty())
        path += QStringLiteral("&histid=") + histid;
    return readJsonMap(get(plainUrl(path)), out);
}

bool SyncProtocol::historyDummy(QVariantMap &out)
{
    return readJsonMap(get(plainUrl(QStringLiteral("/disk/api/0/history/dummy?cd=PCW"))), out);
}

// The caller takes out as its task id whatever the result, so out also
// receives what the reader made of a body that is not JSON.
bool SyncProtocol::historyTaskId(QVariant &out)
{
    return readJson(get(plainUrl(QStringLiteral("/disk/api/0/history/taskid?cd=PCW"))), out);
}

bool SyncProtocol::historyFolder(const QString &first, const QString &folderid, const QString &hmode, QVariantList &out)
{
    // first fills a path segment; e.g. first "list", folderid "f1" and hmode "m" give
    // "/disk/api/0/history/list/?folderid=f1&hmode=m&cd=PCW".
    const QString path = QStringLiteral("/disk/api/0/history/%1/?folderid=%2&hmode=%3&cd=PCW");
    QVariant value;
    if (!readJson(get(plainUrl(path.arg(first, folderid, hmode))), value))
        return false;
    // toList gives an empty list when the reply is JSON but not an array, and true is still
    // returned.
    out = value.toList();
    return true;
}

bool SyncProtocol::metaDataQuery(const QString &id, QVariantMap &out, bool async)
{
    QStringList items;
    if (async)
        items.append(QStringLiteral("async=true"));
    items.append(QStringLiteral("cd=PCW"));
    // e.g. id "abc" with async set gives "/disk/api/2/metadata/abc?async=true&cd=PCW"; without
    // async only "cd=PCW" follows the "?".
    const QString path = QStringLiteral("/disk/api/2/metadata/%1").arg(id + QLatin1Char('?') + items.join(QLatin1Char('&')));
    qWarning("mfi %s", id.toUtf8().constData());
    return readJsonMap(get(plainUrl(path)), out);
}

bool SyncProtocol::metaDataQueryFolder(const QString &id, const QString &to, const QString &length, QVariantMap &out, bool async)
{
    QStringList items;
    if (async)
        items.append(QStringLiteral("async=true"));
    if (!to.isEmpty())
        items.append(QStringLiteral("to=") + to);
    if (!length.isEmpty())
        items.append(QStringLiteral("length=") + length);
    items.append(QStringLiteral("cd=PCW"));
    // Here the id is followed by "/?"; e.g. id "d1", to "100" and length "50" in the synchronous
    // form give ".../metadata/d1/?to=100&length=50&cd=PCW".
    const QString path = QStringLiteral("/disk/api/2/metadata/%1").arg(id + QStringLiteral("/?") + items.join(QLatin1Char('&')));
    // The log shows A or S for the mode, and 0 for an empty to or length; e.g. async with only
    // length "50" logs "mfo d1(m : A, 0-50)".
    const QString mode = QStringLiteral("m : %1, %2-%3")
                             .arg(async ? QStringLiteral("A") : QStringLiteral("S"),
                                  to.isEmpty() ? QStringLiteral("0") : to,
                                  length.isEmpty() ? QStringLiteral("0") : length);
    qWarning("mfo %s(%s)", id.toUtf8().constData(), mode.toUtf8().constData());
    return readJsonMap(get(plainUrl(path)), out);
}
