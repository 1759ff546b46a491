#include "store/registeredfolder.h"

#include "store/configstore.h"

#include <QDir>
#include <QStringList>

namespace {

// "<file system id>:<device>:<inode>:<path>"; the path last, since it may
// hold ':'. Records made before the file system's id was kept read
// "<device>:<inode>:<path>": a recorded path is absolute, so a third field
// that begins with '/' tells that form.
const char kIdentityKey[] = "SyncFolderIdentity";

struct StoredRecord
{
    platform::FolderIdentity identity;
    QString path;
    bool oldForm = false;
};

bool readNumber(const QString &text, quint64 &number)
{
    bool ok = false;
    number = text.toULongLong(&ok);
    return ok;
}

// The stored text read; an invalid identity when it cannot be.
StoredRecord parse(const QString &stored)
{
    StoredRecord record;
    QList<qsizetype> colons;
    for (qsizetype at = stored.indexOf(QLatin1Char(':')); at >= 0 && colons.size() < 3;
         at = stored.indexOf(QLatin1Char(':'), at + 1))
        colons.append(at);
    if (colons.size() < 2)
        return record;
    const auto field = [&](int i) {
        const qsizetype from = i == 0 ? 0 : colons.at(i - 1) + 1;
        return stored.mid(from, colons.at(i) - from);
    };
    record.oldForm = stored.mid(colons.at(1) + 1).startsWith(QLatin1Char('/')) || colons.size() < 3;
    platform::FolderIdentity identity;
    bool ok = false;
    if (record.oldForm) {
        ok = readNumber(field(0), identity.device) && readNumber(field(1), identity.inode);
        record.path = stored.mid(colons.at(1) + 1);
    } else {
        ok = readNumber(field(0), identity.fileSystem) && readNumber(field(1), identity.device)
             && readNumber(field(2), identity.inode);
        record.path = stored.mid(colons.at(2) + 1);
    }
    if (ok)
        record.identity = identity;
    return record;
}

} // namespace

namespace RegisteredFolder {

bool record(const QString &path)
{
    return record(path, platform::ConfinedFolder::identityOf(QDir::cleanPath(path)));
}

bool record(const QString &path, const platform::FolderIdentity &identity)
{
    if (path.isEmpty() || !identity.isValid())
        return false;
    ConfigStore *config = ConfigStore::instance();
    config->setValue(QString::fromLatin1(kIdentityKey), QStringLiteral("%1:%2:%3:%4")
                                                             .arg(identity.fileSystem)
                                                             .arg(identity.device)
                                                             .arg(identity.inode)
                                                             .arg(QDir::cleanPath(path)));
    if (!config->save()) {
        qWarning("sync folder identity not saved: %s", path.toUtf8().constData());
        return false;
    }
    return true;
}

platform::FolderIdentity recorded(const QString &path)
{
    const StoredRecord stored = parse(ConfigStore::instance()->value(QString::fromLatin1(kIdentityKey)));
    const QString clean = QDir::cleanPath(path);
    if (path.isEmpty() || stored.path != clean || !stored.identity.isValid())
        return platform::FolderIdentity();
    if (!stored.oldForm)
        return stored.identity;
    // Carried over only while the folder is still the one recorded, judged
    // as the record was made: by device and inode.
    const platform::FolderIdentity found = platform::ConfinedFolder::identityOf(clean);
    if (found.inode != stored.identity.inode || found.device != stored.identity.device)
        return stored.identity;
    if (found.fileSystem != 0 && record(clean, found))
        qWarning("sync folder identity carried over: %s", clean.toUtf8().constData());
    return found;
}

} // namespace RegisteredFolder
