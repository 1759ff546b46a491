#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>

// Item status codes: the STATUS column of the FOLDER and DISKFILE rows and
// the position in the overlay letters of statusLetter ("GTFDUII", "X").
namespace ItemStatus {
enum : int {
    InSync = 0,          // G
    Transfer = 1,        // T: awaiting or running an upload or download
    DownloadFailed = 2,  // F: a download failed over an existing local file
    ServerDeleted = 3,   // D: the server no longer lists the item
    LocalAhead = 4,      // U: the local content is newer than the server's
    Disabled = 5,        // I: the server refuses the content
    Copyrighted = 6,     // I: the server refused the upload as copyrighted
    Unset = 7            // X: every new record
};
}

// One synced file or folder, as the engine, the database and the server
// replies see it. A plain copyable value.
class SyncItem
{
public:
    SyncItem();
    SyncItem(const QString &name, bool isFolder, const QString &hash, const QString &id,
             const QString &parentId, qint64 size, int shared, const QString &shareId,
             int status, const QDateTime &modified, const QString &revisionId,
             const QString &fullPath);
    explicit SyncItem(const QVariantMap &serverItem);
    SyncItem(const QVariantMap &serverItem, const QString &fullPath);

    // Fills every field but fullPath from one server metadata object. A name
    // that could leave its folder (see isSafeServerName) is left empty, so
    // that it never becomes a path.
    void fromServer(const QVariantMap &serverItem);

    QString name;
    bool isFolder = false;
    QString hash;
    QString id;
    QString parentId;
    qint64 size = 0;
    int shared = 0;
    QString shareId;
    int status = ItemStatus::Unset;
    QDateTime modified;
    QString revisionId;
    QString fullPath;
};

// Turns one page of a server folder listing into records keyed by name.
// Entries of the same name are all kept; entries without an id or with an
// unsafe name are dropped.
void itemsFromServerList(const QVariantList &list, QMultiHash<QString, SyncItem> &out,
                         const QString &basePath);

int shareFlagFromYn(const QString &value);
bool isIgnoredName(const QString &name, bool isFolder);

// True when a name from the server names an entry inside its folder: not
// empty, no separator of either kind, no NUL, not "." or "..".
bool isSafeServerName(const QString &name);
