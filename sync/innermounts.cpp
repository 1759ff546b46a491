#include "sync/innermounts.h"

#include "sync/syncfolderfiles.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

bool atOrBelow(const QString &path, const QString &folder)
{
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

// The drive's top folder beneath the sync folder (no link on the way leads
// out), as a descriptor; invalid when there is no folder there.
platform::FolderIdentity identityBeneath(const SyncFolderFiles &files, const QString &folder, bool mark)
{
    const int fd = files.folder().openFolder(QFile::encodeName(folder));
    if (fd < 0)
        return platform::FolderIdentity();
    if (mark)
        platform::markFolder(fd);
    const platform::FolderIdentity identity = platform::identityOfFolder(fd);
    ::close(fd);
    return identity;
}

} // namespace

bool InnerMounts::check(const SyncFolderFiles &files)
{
    mounts.clear();
    absentMounts.clear();
    absent.clear();
    const QList<RegisteredMounts::Mount> recorded = RegisteredMounts::recorded(rootPath);
    bool back = false;
    bool changed = false;
    for (RegisteredMounts::Mount mount : recorded) {
        const QString path = QDir::cleanPath(rootPath) + QLatin1Char('/') + mount.folder;
        // The mount point itself removed or moved (or a file or link put in
        // its place): as any folder. A look that fails for another reason
        // leaves the drive absent, never gone.
        const platform::FolderEntry entry = files.lookAt(path);
        if (files.folder().isGone(path) || (entry.exists && (entry.isLink || !entry.isDirectory))) {
            qWarning("drive's folder inside the sync folder is gone: %s", utf8(path).constData());
            changed = true;
            continue;
        }
        if (identityBeneath(files, mount.folder, false) == mount.identity) {
            if (mount.missed) {
                qWarning("drive inside the sync folder is back: %s", utf8(path).constData());
                back = true;
                mount.missed = false;
                changed = true;
            }
            mounts.append(mount);
            continue;
        }
        // Not mounted (the parent's file system shows) or another drive:
        // nothing below it is sent, removed or written this pass.
        qWarning("drive inside the sync folder is absent, not synced: %s", utf8(path).constData());
        changed = changed || !mount.missed;
        mount.missed = true;
        absentMounts.append(mount);
        absent.append(path);
    }
    if (changed)
        save();
    return back;
}

bool InnerMounts::absentAt(const QString &path) const
{
    for (const QString &folder : absent) {
        if (atOrBelow(path, folder))
            return true;
    }
    return false;
}

bool InnerMounts::absentAtItem(const QString &fullPath) const
{
    return !absent.isEmpty() && absentAt(QDir::cleanPath(QDir::cleanPath(rootPath) + QLatin1Char('/') + fullPath));
}

void InnerMounts::synced(const QString &path, const SyncFolderFiles &files)
{
    const QString root = QDir::cleanPath(rootPath);
    if (path == root || !atOrBelow(path, root) || !files.isMountPoint(path))
        return;
    const QString folder = path.mid(root.size() + 1);
    for (const RegisteredMounts::Mount &known : std::as_const(mounts)) {
        if (known.folder == folder)
            return;
    }
    RegisteredMounts::Mount mount;
    mount.folder = folder;
    mount.identity = identityBeneath(files, folder, true);
    if (!mount.identity.isValid())
        return;
    qWarning("drive inside the sync folder recorded: %s", utf8(path).constData());
    mounts.append(mount);
    save();
}

QString InnerMounts::leftDuringPass(const QString &path)
{
    const QString root = QDir::cleanPath(rootPath);
    for (qsizetype i = 0; i < mounts.size(); ++i) {
        const QString folder = root + QLatin1Char('/') + mounts.at(i).folder;
        if (!atOrBelow(path, folder) || platform::identityOfPath(folder) == mounts.at(i).identity)
            continue;
        RegisteredMounts::Mount left = mounts.takeAt(i);
        left.missed = true;
        absentMounts.append(left);
        absent.append(folder);
        save();
        return folder;
    }
    return QString();
}

void InnerMounts::save()
{
    RegisteredMounts::record(rootPath, mounts + absentMounts);
}
