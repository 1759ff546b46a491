#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// Client of the sync API server. Every request is synchronous for its caller:
// it is sent, waited for in a nested event loop on the caller's thread and
// classified. Build one on the stack for the calls of one function; use it
// only on the thread that built it. Authentication rides on the login
// session's cookie jar, which every object shares.
//
// After a failed call, httpStatus and networkError describe the last reply
// that reached classification (a call that ended before it leaves them as
// they were).
class SyncProtocol : public QObject
{
    Q_OBJECT
public:
    SyncProtocol();
    ~SyncProtocol() override;

    // The API host (optionally host:port), filled from the setting "Server"
    // by the first object that finds it empty; the start-up controller sets
    // it before the sync thread exists. hostPrefix is the web host's label,
    // read by the transfer client. Both are process-wide.
    static QString apiHost();
    static void setApiHost(const QString &host);
    static QString hostPrefix();
    static void setHostPrefix(const QString &prefix);

    int httpStatus = 0;
    int networkError = 0;
    QByteArray replyBody;
    int timeoutMs = 1200000;   // the wait limit of every reply; tests shorten it

    // --- core ---
    QString apiUrl(const QString &path) const;
    QNetworkReply *get(const QUrl &url);
    QNetworkReply *post(const QUrl &url, const QByteArray &body);
    bool checkReply(QNetworkReply *reply, bool deleteReply);
    bool parseJson(const QByteArray &body, QVariant &out);
    bool readJson(QNetworkReply *reply, QVariant &out);
    bool readJsonMap(QNetworkReply *reply, QVariantMap &out);

    // --- history and metadata ---
    bool historyList(const QString &hmode, const QString &histid, int length, QVariantMap &out, bool async);
    bool historyCount(const QString &historyid, const QString &hmode, int &count, bool async);
    bool historyCurrent(QString &out, const QString &histid, bool async);
    bool historyCurrentCheck(const QString &histid, QVariantMap &out);
    bool historyDummy(QVariantMap &out);
    bool historyTaskId(QVariant &out);
    bool historyFolder(const QString &first, const QString &folderid, const QString &hmode, QVariantList &out);
    bool metaDataQuery(const QString &id, QVariantMap &out, bool async);
    bool metaDataQueryFolder(const QString &id, const QString &to, const QString &length, QVariantMap &out, bool async);

    // --- file and folder operations ---
    bool fileMove(const QString &target, const QString &fileid);
    bool folderMove(const QString &target, const QString &folderid);
    bool fileOpsMoveFolder(const QString &current, const QString &target, const QString &folderid);
    bool fileOpsMoveFile(const QString &target, const QString &fileid);
    bool fileRename(const QString &fileid, const QString &name);
    bool folderRename(const QString &folderid, const QString &name);
    bool fileCopy(const QString &fileid, const QString &targetfolderid, const QString &name, QVariantMap &out);
    bool fileOpsCopyFolder(const QString &folderid, const QString &targetfolderid, QVariantMap &out);
    bool fileOpsCopyFile(const QString &fileid, const QString &targetfolderid, QVariantMap &out);
    bool fileOpsCopy(const QString &folderid, const QString &targetfolderid, const QString &fileid, QVariantMap &out);
    bool fileOpsCreateFolder(const QString &parentId, const QString &name, QVariantMap &out);
    bool fileOpsDeleteFile(const QString &fileid);
    bool fileOpsDeleteFolder(const QString &folderid);
    bool shareDrop(const QString &folderid, bool deleteFolder);
    bool shareWithdraw(const QString &folderid, QVariantMap &out);
    bool shareInfo(const QString &folderid, QVariantList &out);
    bool notiCall(const QString &folderid, QVariantMap &out);
    bool uploadPathInfo(QVariantMap &out);
    bool uploadPathInfoFor(const QString &name, const QString &folderid, QVariantMap &out);

    // --- account, device, upload completion, logs, version ---
    bool accountInfo(QVariantMap &out);
    bool deviceAdd(const QString &name, QVariantMap &out);
    bool deviceInfo(const QString &id, QVariantMap &out);
    bool deviceUpdate(const QString &id, const QString &name, const QString &status, QVariantMap &out);
    bool deviceFeed(const QString &id);
    bool uploadCompleteFile(int uploadcnt, const QString &folderid, const QString &fileid, const QString &taskid);
    bool uploadCompleteFileAct(int uploadcnt, const QString &folderid, const QString &fileid, const QString &taskid);
    bool uploadCompleteFolder(int uploadcnt, const QString &folderid, const QString &taskid);
    // The log reports are sent and never waited for: the caller drops the
    // reply, which goes with this object.
    QNetworkReply *logCheckedDeleteFiles();
    QNetworkReply *logFullSyncStart(const QString &acttype, const QString &histid, int lasterror);
    QNetworkReply *logFullSyncEnd();
    bool versionInfo(QVariantMap &out);
    bool fileApiCheck(QVariantMap &out);
    // The web host's label; only a plain host-name label (letters, digits,
    // '-' and '.') or an empty text counts as an answer, since it becomes
    // part of the host every request and its cookies go to.
    bool infoHost(QVariant &out);

    // A name as it goes into a URL or a form: UTF-8, every byte but the
    // unreserved ones as %XX.
    static QString encodeName(const QString &name);

Q_SIGNALS:
    void interrupted();
    void serviceUnavailable(QDateTime startTime, QDateTime endTime, QString adminUrl);

public Q_SLOTS:
    // Ends the wait in progress; from now on nothing more is sent.
    void interrupt();

private Q_SLOTS:
    void sslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

private:
    using FormFields = QList<QPair<QString, QString>>;

    QUrl plainUrl(const QString &pathAndQuery) const;
    QUrl encodedUrl(const QString &pathAndQuery) const;
    static QByteArray formBody(const FormFields &fields);
    void reportMaintenance(QNetworkReply *reply);
    static void discard(QNetworkReply *reply);
    bool readBody(QNetworkReply *reply, QVariant &out);
    bool deleteItem(const QString &folderid, const QString &fileid);
    QNetworkReply *deleteItemRequest(const QString &folderid, const QString &fileid);

    std::unique_ptr<QNetworkAccessManager> manager;
    bool isInterrupted = false;
};
