/*
 * Carries out the file manager extension's menu commands. runCommands steps through the forwarded
 * words, and runCommand picks each command and returns how many words it used.
 * openUrlByRelativePath looks the item up in the sync database and opens its web page through the
 * login session's cookie login. Click-log events go out with the tag "menu", and isInSharedFolder
 * climbs parent rows to tell shared folders from plain ones.
 */
#include "control/contextmenuhelper.h"

#include "common/utility.h"
#include "service/ostralog.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "store/syncitem.h"

#include <QFileInfo>

namespace {

const char kHistoryPage[] = "#ViewHistoryListCmd";
const char kFilePage[] = "#ViewFileListCmd";

// The commands that take one word after them and do nothing.
bool isSkippedWithArgument(const QByteArray &word)
{
    // These also consume the next word, so that word is never read as a command.
    return word == "-tomail" || word == "-tocafe" || word == "-toblog";
}

} // namespace

ContextMenuHelper::ContextMenuHelper(QObject *parent)
    : QObject(parent)
{
}

QString ContextMenuHelper::pageUrl(const QString &fragment)
{
    // The fragment is appended as given, so callers pass it with its leading "#".
    return ConfigStore::instance()->value(QString::fromLatin1(ConfigKey::WebRootUrl))
           + QStringLiteral("/disk/Index.tavo") + fragment;
}

void ContextMenuHelper::sendClick(const QString &value)
{
    OstraLog::instance()->sendClick(QStringLiteral("menu"), value, false);
}

bool ContextMenuHelper::openPage(const QString &address)
{
    return TavoSession::instance()->openWithCookieLogin(address);
}

void ContextMenuHelper::runCommands(const QList<QByteArray> &words, int index)
{
    // Ends because runCommand always returns a larger index; an index past the end, such as index
    // + 2 after a command that is the last word, simply stops the loop.
    while (index >= 0 && index < words.size())
        index = runCommand(words, index);
}

int ContextMenuHelper::runCommand(const QList<QByteArray> &words, int index)
{
    const QByteArray &word = words.at(index);
    // A command that is the last word takes an empty path.
    const auto argument = [&] {
        return index + 1 < words.size() ? QString::fromUtf8(words.at(index + 1)) : QString();
    };
    if (word == "-history") {
        sendClick(QStringLiteral("history"));
        openPage(pageUrl(QLatin1String(kHistoryPage)));
        return index + 1;
    }
    if (word == "-updateinfo") {
        // Only "-updateinfo" and "-openweb" fall back to a plain page when the item cannot be
        // opened; "-share" and "-shareinfo" open nothing then.
        if (!openUrlByRelativePath(pageUrl(QStringLiteral("#ViewHistoryListCmd:fileid=")), argument(), 0))
            openPage(pageUrl(QLatin1String(kHistoryPage)));
        return index + 2;
    }
    if (word == "-openweb") {
        if (!openUrlByRelativePath(pageUrl(QStringLiteral("#ViewFileListCmd:folderid=")), argument(), 1))
            openPage(pageUrl(QLatin1String(kFilePage)));
        return index + 2;
    }
    if (word == "-share") {
        openUrlByRelativePath(pageUrl(QStringLiteral("#DirectShareCmd:type=S,folderid=")), argument(), 2);
        return index + 2;
    }
    if (word == "-shareinfo") {
        openUrlByRelativePath(pageUrl(QStringLiteral("#DirectShareCmd:type=M,folderid=")), argument(), 3);
        return index + 2;
    }
    // Any other word, unknown ones included, is skipped on its own.
    if (isSkippedWithArgument(word))
        return index + 2;
    return index + 1;
}

bool ContextMenuHelper::openUrlByRelativePath(const QString &page, const QString &path, int kind)
{
    QString address = page;
    bool opened = false;
    const auto done = [&](bool result) {
        // The log shows the page alone when the lookup failed, and the page with the id once the
        // item was found.
        qDebug("InvokeThread openUrlByRelativePath : %s(%d)", address.toUtf8().constData(), result ? 1 : 0);
        return result;
    };

    SyncDatabase *database = SyncDatabase::instance();
    QString diskId, syncId, histId, status, syncFolder;
    // Without the signed-in user's disk row, nothing is opened and no event is sent.
    if (!database->getDiskUser(TavoSession::instance()->userId(), diskId, syncId, histId, status, syncFolder))
        return done(false);

    // Names with a backslash are never synced, so turning the extension's
    // backslashes into "/" cannot reach another item.
    QString relative = path;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Whether the path is a folder or a file is decided by the local file system; a path missing
    // locally is looked up as a file.
    const bool isFolder = QFileInfo(joinPath(syncFolder, relative)).isDir();
    // Every row counts, as for the shell channel that drew the menu: an item
    // it shows as deleted on the server or ignored still has its page.
    SyncItem item;
    if (!database->itemByPath(diskId, relative, isFolder, item, true))
        return done(false);

    address = page + item.id;
    opened = openPage(address);

    // The event goes out for a found item even when the browser did not take the page.
    switch (kind) {
    case 1:
        // For kind 1: "/" gives "topfweb"; a folder that is shared itself or lies under a shared
        // folder gives "shafweb"; any other folder gives "norfweb"; and a file gives "fileweb".
        if (item.fullPath == QLatin1String("/"))
            sendClick(QStringLiteral("topfweb"));
        else if (item.isFolder)
            sendClick(item.shared != 0 || isInSharedFolder(diskId, item) ? QStringLiteral("shafweb")
                                                                          : QStringLiteral("norfweb"));
        else
            sendClick(QStringLiteral("fileweb"));
        break;
    case 2:
        sendClick(QStringLiteral("share"));
        break;
    case 3:
        sendClick(QStringLiteral("shrsetting"));
        break;
    default:
        break;
    }
    return done(opened);
}

bool ContextMenuHelper::isInSharedFolder(const QString &diskId, const SyncItem &item)
{
    SyncDatabase *database = SyncDatabase::instance();
    QString parentId = item.parentId;
    // Climbs from the item's parent; an empty parent id marks the top and ends the walk with
    // false.
    for (int depth = 0; depth < kMaxFolderDepth && !parentId.isEmpty(); ++depth) {
        SyncItem parent;
        // A parent row that cannot be read ends the walk as not shared.
        if (!database->itemById(diskId, parentId, true, parent))
            return false;
        if (parent.shared != 0)
            return true;
        parentId = parent.parentId;
    }
    // Only a walk cut off by the depth bound is logged, not one that reached the top.
    if (!parentId.isEmpty())
        qWarning("isInSharedFolder: gave up after %d folders", kMaxFolderDepth);
    return false;
}
