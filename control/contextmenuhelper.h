#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class SyncItem;

// The file manager extension's menu commands, as forwarded to the first
// instance (control/invokethread.h). Each opens a page of the service's web
// storage ("/disk/Index.tavo" on the web root, plain HTTP) through the login
// session's cookie login and most send a click-log event (tag "menu"):
//
//   "-history"              "#ViewHistoryListCmd"; event "history"
//   "-updateinfo" <path>    "#ViewHistoryListCmd:fileid=<id>", else the plain history page
//   "-openweb" <path>       "#ViewFileListCmd:folderid=<id>", else "#ViewFileListCmd";
//                           event "topfweb", "shafweb", "norfweb" or "fileweb" for a found item
//   "-share" <path>         "#DirectShareCmd:type=S,folderid=<id>"; event "share"
//   "-shareinfo" <path>     "#DirectShareCmd:type=M,folderid=<id>"; event "shrsetting"
//   "-tomail", "-tocafe", "-toblog" <word>: skipped with their word
//
// A path is the item's path relative to the sync folder ("/a/b"); the item
// is its database row. Words are compared exactly. Runs on the thread that
// handles the forwarded lists (the GUI thread of the first instance).
class ContextMenuHelper : public QObject
{
    Q_OBJECT
public:
    // A bound on the folders isInSharedFolder climbs, so a cycle of parent
    // ids in stored data cannot keep it going.
    static constexpr int kMaxFolderDepth = 1024;

    explicit ContextMenuHelper(QObject *parent = nullptr);

    // Handles every command of words from index on, each word once.
    void runCommands(const QList<QByteArray> &words, int index = 0);
    // Handles the command at index (a word that is none is skipped) and
    // returns the index of the word after it and its argument.
    int runCommand(const QList<QByteArray> &words, int index);

    // Opens page + the id of the item at path; kind selects the event:
    // 0 none, 1 by the item's kind, 2 "share", 3 "shrsetting". True when the
    // item was found and the browser took the page.
    bool openUrlByRelativePath(const QString &page, const QString &path, int kind);
    // Whether a folder above item is shared.
    static bool isInSharedFolder(const QString &diskId, const SyncItem &item);

    // The web storage page with fragment.
    static QString pageUrl(const QString &fragment);

private:
    static void sendClick(const QString &value);
    static bool openPage(const QString &address);
};
