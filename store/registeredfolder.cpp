#include "store/registeredfolder.h"

#include "store/configstore.h"

#include <QDir>
#include <QStringList>

namespace {

// "<device>:<inode>:<path>"; the path last, since it may hold ':'.
const char kIdentityKey[] = "SyncFolderIdentity";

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
    config->setValue(QString::fromLatin1(kIdentityKey), QStringLiteral("%1:%2:%3")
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
    const QString stored = ConfigStore::instance()->value(QString::fromLatin1(kIdentityKey));
    const qsizetype first = stored.indexOf(QLatin1Char(':'));
    const qsizetype second = first < 0 ? -1 : stored.indexOf(QLatin1Char(':'), first + 1);
    platform::FolderIdentity identity;
    if (second < 0 || path.isEmpty() || stored.mid(second + 1) != QDir::cleanPath(path))
        return identity;
    bool deviceOk = false;
    bool inodeOk = false;
    const quint64 device = stored.left(first).toULongLong(&deviceOk);
    const quint64 inode = stored.mid(first + 1, second - first - 1).toULongLong(&inodeOk);
    if (deviceOk && inodeOk) {
        identity.device = device;
        identity.inode = inode;
    }
    return identity;
}

} // namespace RegisteredFolder
