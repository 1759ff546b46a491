/*
 * Gives a folder its custom look by keeping the shell's settings file inside it, adds or removes
 * the folder's favourites entry, opens addresses in the browser, sets the application-wide proxy
 * and shows the folder picker. setFolderIcon picks an icon group and tip. writeDesktopIni then
 * either applies or clears the look through platform::FolderLook, and passes the path to
 * notifyShellChange only when something on disk changed. Proxy settings, the stored password and
 * the shell notification come from hooks kept in globals behind hookMutex. Each caller copies its
 * hook under the lock and calls the copy after releasing it.
 */
#include "common/shellintegration.h"

#include "common/utility.h"
#include "platform/folderlook.h"
#include "platform/linksshortcut.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QStandardPaths>
#include <QUrl>

namespace {

const QString kSettingsFileName = QStringLiteral("desktop.ini");
const QString kSection = QStringLiteral(".ShellClassInfo");
const QString kIconFileKey = QStringLiteral("IconFile");
const QString kIconIndexKey = QStringLiteral("IconIndex");
const QString kInfoTipKey = QStringLiteral("InfoTip");
const QString kSyncFolderTip = QStringLiteral("Tavo vado 폴더입니다.");
const QString kSharedFolderTip = QStringLiteral("Tavo vado 공유 폴더입니다.");
const QString kLinksEntryName = QStringLiteral("Tavo vado.lnk");
const QString kPickerTitle = QStringLiteral("싱크할폴더선택");

// Negative indexes name icon groups of the program file: 1001 and 1003 carry
// frames up to 48 pixels, 1002 and 1004 add the large ones.
constexpr int kSyncFolderIcon = -1001;
constexpr int kSyncFolderLargeIcon = -1002;
constexpr int kSharedFolderIcon = -1003;
constexpr int kSharedFolderLargeIcon = -1004;

// A settings value is read into a buffer of 4096 UTF-16 units, so a longer
// value arrives cut and compares unequal every time.
constexpr int kProfileValueLimit = 4095;

// Guards only the three hooks below. No hook is ever called while the mutex is held, so a hook may
// itself call a setter without blocking on this non-recursive mutex.
QMutex hookMutex;
SettingReader settingReader;
StoredProxyPassword storedProxyPassword;
ShellChangeHook shellChangeHook;

QString setting(const QString &key)
{
    SettingReader reader;
    {
        QMutexLocker lock(&hookMutex);
        reader = settingReader;
    }
    // With no reader installed, every key reads as an empty string. applyProxySettings with
    // noProxy false then stops at the port check and keeps the previous proxy.
    return reader ? reader(key) : QString();
}

std::optional<QString> storedPassword()
{
    StoredProxyPassword reader;
    {
        QMutexLocker lock(&hookMutex);
        reader = storedProxyPassword;
    }
    // Without a reader this is nullopt, which makes applyProxySettings fall back to the
    // "ProxyPass" setting.
    return reader ? reader() : std::nullopt;
}

// Writes only the keys that differ, then the marks; true when anything changed.
bool applyLook(platform::FolderLook &look, const QString &folder, const QString &file,
               const QString &indexText, const QString &infoTip)
{
    const QString iconFile = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    const bool fileExists = look.exists(file);
    const QList<QPair<QString, QString>> wanted = {
        {kIconFileKey, iconFile}, {kIconIndexKey, indexText}, {kInfoTipKey, infoTip}};
    bool changed = false;
    for (const auto &[key, value] : wanted) {
        // A missing file makes every current value null, so each key with a non-empty wanted value
        // is written. An index of -1001 is compared as the text "-1001".
        const QString current =
            fileExists ? look.readValue(file, kSection, key).left(kProfileValueLimit) : QString();
        if (current != value) {
            look.writeValue(file, kSection, key, value);
            changed = true;
        }
    }
    if (!look.isHidden(file)) {
        look.setHidden(file);
        changed = true;
    }
    // The shell reads a folder's settings file only when the folder is marked
    // read-only.
    if (!look.isReadOnly(folder)) {
        look.setReadOnly(folder, true);
        changed = true;
    }
    return changed;
}

bool clearLook(platform::FolderLook &look, const QString &folder, const QString &file)
{
    // Whatever removeFile reports as done counts as a change, even when the folder was not
    // read-only.
    bool changed = look.removeFile(file);
    if (look.isReadOnly(folder)) {
        look.setReadOnly(folder, false);
        changed = true;
    }
    return changed;
}

} // namespace

void setFolderIcon(const QString &path, int kind)
{
    // The large-icon choice is read on each call; for example, kind 2 with large icons writes
    // index -1002 and without them -1001.
    const bool large = platform::folderLook()->largeIcons();
    switch (kind) {
    case 2:
        writeDesktopIni(path, large ? kSyncFolderLargeIcon : kSyncFolderIcon, kSyncFolderTip);
        break;
    case 1:
        writeDesktopIni(path, large ? kSharedFolderLargeIcon : kSharedFolderIcon, kSharedFolderTip);
        break;
    case 0:
        // Index 0 with no tip makes writeDesktopIni remove the settings file and clear the
        // folder's read-only mark.
        writeDesktopIni(path, 0, QString());
        break;
    default:
        break;
    }
}

void writeDesktopIni(const QString &path, int iconIndex, const QString &infoTip)
{
    platform::FolderLook &look = *platform::folderLook();
    if (!look.available())
        return;
    const QString folder = QDir::toNativeSeparators(path);
    const QString file = QDir::toNativeSeparators(joinPath(path, kSettingsFileName));
    const bool changed = iconIndex != 0
        ? applyLook(look, folder, file, QString::number(iconIndex), infoTip)
        : clearLook(look, folder, file);
    // The hook gets the path as given, not the native form used for the files. An unchanged folder
    // produces no notification.
    if (changed)
        notifyShellChange(path);
}

QString linksShortcutPath()
{
    // The favourites of the navigation pane live in "Links" below the home
    // folder; the name is the one the shell shows.
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    // joinPath adds a '/' after the backslash part, and the replace unifies the separators: a home
    // of "C:/Users/u" gives "C:/Users/u/Links/Tavo vado.lnk".
    QString path = joinPath(home + QStringLiteral("\\Links"), kLinksEntryName);
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool createLinksShortcut(const QString &targetPath)
{
    platform::LinksShortcut &shortcut = *platform::linksShortcut();
    return shortcut.available() && shortcut.create(targetPath, linksShortcutPath());
}

bool removeLinksShortcut()
{
    platform::LinksShortcut &shortcut = *platform::linksShortcut();
    return shortcut.available() && shortcut.remove(linksShortcutPath());
}

bool openInBrowser(const QString &url)
{
    return QDesktopServices::openUrl(QUrl::fromUserInput(url));
}

void applyProxySettings(bool noProxy)
{
    if (noProxy) {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        return;
    }
    QNetworkProxy proxy;
    const QString type = setting(QStringLiteral("ProxyType"));
    // A type other than HTTP or SOCKS5, including an empty one, leaves the default-constructed
    // type of QNetworkProxy.
    if (type.compare(QLatin1String("HTTP"), Qt::CaseInsensitive) == 0)
        proxy.setType(QNetworkProxy::HttpProxy);
    else if (type.compare(QLatin1String("SOCKS5"), Qt::CaseInsensitive) == 0)
        proxy.setType(QNetworkProxy::Socks5Proxy);
    proxy.setHostName(setting(QStringLiteral("ProxyServer")));

    bool ok = false;
    const int port = setting(QStringLiteral("ProxyPort")).toInt(&ok, 10);
    // An empty or non-numeric port returns before setApplicationProxy, so the type and host read
    // above are dropped and the proxy in force stays.
    if (!ok) {
        qWarning("proxy port invalid");
        return;
    }
    proxy.setPort(static_cast<quint16>(port));

    if (setting(QStringLiteral("UseProxyAuth")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        proxy.setUser(setting(QStringLiteral("ProxyId")));
        const std::optional<QString> stored = storedPassword();
        // The stored password wins even when it is empty; "ProxyPass" is read only when the reader
        // gives nullopt.
        proxy.setPassword(stored ? *stored : setting(QStringLiteral("ProxyPass")));
    }
    QNetworkProxy::setApplicationProxy(proxy);
}

QString browseForFolder(QWidget *parent, const QString &startPath)
{
    QFileDialog picker(parent, kPickerTitle, startPath);
    picker.setFileMode(QFileDialog::Directory);
    picker.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // Modal to the window it was opened from only: the tray icon and its
    // menu stay usable while the picker is open.
    picker.setWindowModality(Qt::WindowModal);
    if (picker.exec() != QDialog::Accepted)
        return QString();
    return QDir::fromNativeSeparators(picker.selectedFiles().value(0));
}

void notifyShellChange(const QString &path)
{
    ShellChangeHook hook;
    {
        QMutexLocker lock(&hookMutex);
        hook = shellChangeHook;
    }
    if (hook)
        hook(path);
}

void setProxySettingReader(SettingReader reader)
{
    QMutexLocker lock(&hookMutex);
    settingReader = std::move(reader);
}

void setStoredProxyPasswordReader(StoredProxyPassword reader)
{
    QMutexLocker lock(&hookMutex);
    storedProxyPassword = std::move(reader);
}

void setShellChangeHook(ShellChangeHook hook)
{
    QMutexLocker lock(&hookMutex);
    shellChangeHook = std::move(hook);
}
