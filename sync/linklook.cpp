#include "sync/linklook.h"

#include "platform/linktext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The link's own target (not the end of a chain) as a path relative to the
// folder, resolved from the link's folder as text; empty when it lies
// outside or cannot be read.
QByteArray ownTarget(const platform::ConfinedFolder &folder, const platform::HeldFolder &parent,
                     const QByteArray &name, const QString &path)
{
    const QString text = QFile::decodeName(platform::linkTextIn(parent, name));
    if (text.isEmpty())
        return QByteArray();
    const QString target = QDir::isAbsolutePath(text) ? text : QFileInfo(path).path() + QLatin1Char('/') + text;
    return folder.relative(target);
}

// Whether the folder reached through a link is the link's own folder or
// one above it, up to the sync folder: the walk would never end.
bool leadsAbove(const platform::ConfinedFolder &folder, const QByteArray &linkPath, const platform::FolderEntry &reached)
{
    QByteArray at = linkPath;
    for (;;) {
        const qsizetype slash = at.lastIndexOf('/');
        if (slash < 0)
            break;
        at.truncate(slash);
        const platform::EntryStamp above = folder.stampOf(at);
        if (above.exists && above.device == reached.device && above.inode == reached.inode)
            return true;
    }
    const platform::FolderIdentity top = folder.identity();
    return top.device == reached.device && top.inode == reached.inode;
}

} // namespace

bool isInvalidLinkIn(const platform::ConfinedFolder &folder, bool inLinkedFolder, const QString &path)
{
    const QByteArray relative = folder.relative(path);
    QByteArray name;
    const platform::HeldFolder parent = folder.holdParent(relative, name);
    if (!parent.isOpen() || !parent.stampOf(name).isLink)
        return false;
    const QByteArray logged = path.toUtf8();
    // Where the kernel's way ends, from the link's folder; a target outside
    // the folder is the caller's to refuse.
    const platform::FolderEntry reached = folder.lookAt(relative);
    const QByteArray target = ownTarget(folder, parent, name, path);
    const bool targetUsable = reached.examined && (target.isEmpty() || !folder.stampOf(target).isLink);
    if (reached.isDirectory) {
        if (inLinkedFolder) {
            qDebug("invalid symbolic link(depth) %s", logged.constData());
            return true;
        }
        if (leadsAbove(folder, relative, reached)) {
            qDebug("invalid symbolic link(recur) %s", logged.constData());
            return true;
        }
        if (targetUsable)
            return false;
        qDebug("invalid symbolic link(target dir) %s", logged.constData());
        return true;
    }
    if (targetUsable)
        return false;
    qDebug("invalid symbolic link(target file) %s", logged.constData());
    return true;
}
