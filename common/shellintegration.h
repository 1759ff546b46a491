#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// Ties the sync client to the desktop: the look of the sync folder and of
// shared folders, the folder's entry among the file manager's favourites,
// web pages in the user's browser, the application-wide proxy, the folder
// picker and the hand-over of changed paths to the shell notifications.
//
// common sits below the settings store, the credential store and the sync
// control, so what these functions need of them arrives through hooks that
// those layers install at start-up (see the setters at the end).

// kind 2: the sync folder's look; 1: a shared folder's; 0: a plain folder
// again; any other kind does nothing.
void setFolderIcon(const QString &path, int kind);
// The work of setFolderIcon: writes only the keys that differ and tells the
// shell only when something changed. iconIndex 0 clears the look.
void writeDesktopIni(const QString &path, int iconIndex, const QString &infoTip);

bool createLinksShortcut(const QString &targetPath);
bool removeLinksShortcut();
// The path of the favourites entry of the sync folder.
QString linksShortcutPath();

// Hands url to the desktop's URL handler as one address, never through a
// command line, so no address can add arguments to a program.
bool openInBrowser(const QString &url);

// noProxy true: no proxy. Otherwise the proxy of the settings "ProxyType",
// "ProxyServer", "ProxyPort" and, with "UseProxyAuth" "true", "ProxyId" and
// the password. A port that is not a number logs "proxy port invalid" and
// keeps the previous proxy.
void applyProxySettings(bool noProxy);

// The folder picker titled "싱크할폴더선택", opened at startPath. The chosen
// folder with "/" separators; empty when cancelled.
QString browseForFolder(QWidget *parent, const QString &startPath);

// Hands path to the shell-notification hook; returns at once. Safe from any
// thread.
void notifyShellChange(const QString &path);

// Reads one setting by key (the settings store's value()); an empty text for
// a missing key. Without a reader every setting reads as empty.
using SettingReader = std::function<QString(const QString &key)>;
void setProxySettingReader(SettingReader reader);

// The password of the stored, encrypted credential entry "proxy" that the
// settings dialog saves; nullopt when there is none. When it gives a value,
// applyProxySettings takes it in place of the setting "ProxyPass" (which a
// deployment default may still carry). Installed by the service layer.
using StoredProxyPassword = std::function<std::optional<QString>()>;
void setStoredProxyPasswordReader(StoredProxyPassword reader);

// Receives every path given to notifyShellChange, on the caller's thread; the
// sync control installs its shell-notification thread's addPath here. It must
// be cheap and thread-safe. Without a hook the paths are dropped.
using ShellChangeHook = std::function<void(const QString &path)>;
void setShellChangeHook(ShellChangeHook hook);
