#include "service/syncprotocol.h"

#include "store/configstore.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringDecoder>

// Account, device, upload completion, log reports, version and the web
// host's label. All are GETs without a body.

bool SyncProtocol::accountInfo(QVariantMap &out)
{
    return readJsonMap(get(plainUrl(QStringLiteral("/disk/api/0/account/info?cd=PCW&v=1.1.0.45"))), out);
}

bool SyncProtocol::deviceAdd(const QString &name, QVariantMap &out)
{
    qWarning("p: d_add %s", name.toUtf8().constData());
    const QString path = QStringLiteral("/disk/api/0/device/add?name=%1&type=%2&installyn=Y&cd=PCW");
    return readJsonMap(get(encodedUrl(path.arg(encodeName(name), QStringLiteral("W")))), out);
}

namespace {

// The device name as the service holds it. The device answer carries it
// percent-encoded (as it was registered) or plain; both are accepted and it
// is decoded here, once, so that the name reaches conflict names as it is
// and a request encodes it only once. A '%' that starts no escape, or
// escapes that are not UTF-8, mark the text as plain.
QString decodedDeviceName(const QString &name)
{
    const auto isHex = [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
               || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    };
    qsizetype escape = name.indexOf(QLatin1Char('%'));
    if (escape < 0)
        return name;
    for (; escape >= 0; escape = name.indexOf(QLatin1Char('%'), escape + 1)) {
        if (escape + 2 >= name.size() || !isHex(name.at(escape + 1)) || !isHex(name.at(escape + 2)))
            return name;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(QByteArray::fromPercentEncoding(name.toUtf8()));
    return decoder.hasError() ? name : decoded;
}

} // namespace

bool SyncProtocol::deviceInfo(const QString &id, QVariantMap &out)
{
    const QString path = QStringLiteral("/disk/api/0/device/info?device_id=%1&cd=PCW");
    if (!readJsonMap(get(plainUrl(path.arg(id))), out))
        return false;
    if (out.contains(QStringLiteral("name")))
        out[QStringLiteral("name")] = decodedDeviceName(out.value(QStringLiteral("name")).toString());
    return true;
}

bool SyncProtocol::deviceUpdate(const QString &id, const QString &name, const QString &status, QVariantMap &out)
{
    qWarning("p: d_update %s, %s, %s", id.toUtf8().constData(), name.toUtf8().constData(), status.toUtf8().constData());
    const QString path = QStringLiteral("/disk/api/0/device/update?id=%1&name=%2&type=%3&status=%4&installyn=Y&cd=PCW");
    return readJsonMap(get(encodedUrl(path.arg(id, encodeName(name), QStringLiteral("W"), status))), out);
}

bool SyncProtocol::deviceFeed(const QString &id)
{
    const QString path = QStringLiteral("/disk/api/0/device/feed?id=%1&cd=PCW");
    return checkReply(get(plainUrl(path.arg(id))), true);
}

bool SyncProtocol::uploadCompleteFile(int uploadcnt, const QString &folderid, const QString &fileid, const QString &taskid)
{
    const QString path = QStringLiteral("/disk/api/0/upload/complete?uploadcnt=%1&folderid=%2&fileid=%3&taskid=%4&cd=PCW");
    return checkReply(get(plainUrl(path.arg(QString::number(uploadcnt), folderid, fileid, taskid))), true);
}

bool SyncProtocol::uploadCompleteFileAct(int uploadcnt, const QString &folderid, const QString &fileid, const QString &taskid)
{
    const QString path = QStringLiteral("/disk/api/0/upload/complete?uploadcnt=%1&folderid=%2&fileid=%3&taskid=%4&acttype=EF1&cd=PCW");
    return checkReply(get(plainUrl(path.arg(QString::number(uploadcnt), folderid, fileid, taskid))), true);
}

bool SyncProtocol::uploadCompleteFolder(int uploadcnt, const QString &folderid, const QString &taskid)
{
    const QString path = QStringLiteral("/disk/api/0/upload/complete?uploadcnt=%1&folderid=%2&taskid=%3&cd=PCW");
    return checkReply(get(plainUrl(path.arg(QString::number(uploadcnt), folderid, taskid))), true);
}

QNetworkReply *SyncProtocol::logCheckedDeleteFiles()
{
    return get(plainUrl(QStringLiteral("/disk/log/checked_deletefiles?cd=PCW&v=1.1.0.45")));
}

QNetworkReply *SyncProtocol::logFullSyncStart(const QString &acttype, const QString &histid, int lasterror)
{
    const QString path = QStringLiteral("/disk/log/fullsyncstart?acttype=%1&lasterror=%2&histid=%3&cd=PCW&v=1.1.0.45");
    return get(plainUrl(path.arg(acttype, QString::number(lasterror), histid)));
}

QNetworkReply *SyncProtocol::logFullSyncEnd()
{
    return get(plainUrl(QStringLiteral("/disk/log/fullsyncend?cd=PCW&v=1.1.0.45")));
}

// The only request that follows a redirect, once, by hand; and the only one
// that uses a JSON body whatever the status.
bool SyncProtocol::versionInfo(QVariantMap &out)
{
    QNetworkReply *reply = get(plainUrl(QStringLiteral("/disk/api/1/version?cd=PCW&v=1.1.0.45")));
    const bool passed = checkReply(reply, false);
    if (!reply)
        return false;
    if (!reply->isFinished()) {
        discard(reply);
        return false;
    }
    if (!passed && networkError == 0 && httpStatus == 302) {
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (!target.isEmpty()) {
            const QUrl next = reply->url().resolved(target);
            reply->deleteLater();
            return readJsonMap(get(next), out);
        }
    }
    replyBody = reply->readAll();
    delete reply;
    QVariant value;
    if (!parseJson(replyBody, value))
        return false;
    out = value.toMap();
    return true;
}

bool SyncProtocol::fileApiCheck(QVariantMap &out)
{
    return readJsonMap(get(plainUrl(QStringLiteral("/file/api/0/check?cd=PCW"))), out);
}

bool SyncProtocol::infoHost(QVariant &out)
{
    const QString address = ConfigStore::instance()->value(QString::fromLatin1(ConfigKey::WebRootUrl))
                            + QStringLiteral("/info/host");
    QNetworkReply *reply = get(QUrl(address, QUrl::TolerantMode));
    if (!checkReply(reply, false)) {
        discard(reply);
        return false;
    }
    QByteArray body = reply->readAll();
    delete reply;
    body.replace('\n', QByteArray());
    const qsizetype nul = body.indexOf('\0');
    const QString label = QString::fromUtf8(nul < 0 ? body : body.left(nul));
    // The label is put in front of the API host: anything but a plain
    // host-name label could send requests and their cookies elsewhere.
    static const QRegularExpression plainLabel(QStringLiteral("^[A-Za-z0-9.-]*$"));
    if (!plainLabel.match(label).hasMatch()) {
        qDebug("SyncProtocol infoHost refused a label that is not a host name");
        return false;
    }
    out = label;
    return true;
}
