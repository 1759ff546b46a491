#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QNetworkReply;

// One multipart/form-data POST made of text fields and files. Fields collect
// until submit(), which builds the whole body in memory, empties the form and
// sends it through a network manager owned by this object, so the reply lives
// as long as the form. A QWidget only because the crash reporter's other
// objects are; it is never shown.
class FormPost : public QWidget
{
    Q_OBJECT
public:
    FormPost();

    void addTextField(const QString &name, const QString &value);
    // A file that cannot be read is still sent, with empty content.
    // A dump larger than this is no dump of ours; it is sent empty.
    static constexpr qint64 kMaxFileFieldBytes = 64 * 1024 * 1024;

    // Reads the file at filePath when it is a regular one of at most
    // kMaxFileFieldBytes; anything else is sent as an empty field.
    void addFileField(const QString &fieldName, const QString &filePath, const QString &mimeType);
    void addFileField(const QString &fieldName, const QByteArray &bytes, const QString &fileName,
                      const QString &mimeType);

    // Never fails itself: network errors arrive on the returned reply. The
    // answer's body is stored before the reply's finished() reaches the caller.
    QNetworkReply *submit(const QString &url);
    QByteArray replyBody() const;

    QString userAgent() const;
    void setUserAgent(const QString &userAgent);
    QString referer() const;
    void setReferer(const QString &referer);
    QString encoding() const;
    // Takes "utf-8" or "ascii" exactly; any other text is ignored.
    void setEncoding(const QString &encoding);

    // The steps of submit(), open so that their bytes can be checked.
    static QByteArray makeBoundary(qint64 secondsSinceEpoch);
    QByteArray buildBody(const QByteArray &boundary) const;
    static QString fileNameOf(const QString &filePath);
    static QString hostOf(const QString &url);

private Q_SLOTS:
    void readData(QNetworkReply *r);

private:
    void clearFields();

    QByteArray m_replyBody;
    QString m_encoding = QStringLiteral("utf-8");
    QString m_userAgent;
    QString m_referer;

    QStringList m_textNames;
    QStringList m_textValues;

    QStringList m_fileFieldNames;
    QStringList m_fileNames;
    QStringList m_fileMimeTypes;
    QList<QByteArray> m_fileContents;
};
