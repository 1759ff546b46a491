#pragma once

#include <QPointer>
#include <QString>

#include <functional>

#include "ui/tray/dialogframe.h"
#include "ui/tray/movesyncfolderdlg.h"
#include "ui/tray/usernotidialog.h"

class QWidget;

// The parts of a settings save that the tabbed and the single-page settings
// windows share: the account's row, the switches, the PC name, the sync
// folder's move, and the message and wait windows shown meanwhile. The
// window owns one and hands it its frame, which is dimmed while a copy runs.
// GUI thread only.
class EnvSaveSteps
{
public:
    QPointer<DialogFrame> frame;
    // The sync folder as the database records it; readDiskUser() refreshes it.
    QString syncPath;
    int removeRetryPauseMs = 1000;

    // The signed-in account's disk and device ids; false when it has no row.
    bool readDiskUser(QString &diskId, QString &syncId);

    // Writes or removes the autostart entry.
    static void setAutoRun(bool on);
    // The autostart entry and the IP security and notification settings; each
    // switch that is off is reported as a click.
    static void saveSwitches(bool autoRun, bool ipSecurity, bool showNotification);
    // Renames the PC on the service when name differs from the name the
    // service has. False, with a message shown, on an empty name or a failed
    // rename; a missing account row or device answer changes nothing.
    bool savePcName(const QString &name);
    // Moves the sync folder to target (a free place the caller checked),
    // the sync stopped meanwhile: a rename, or a copy with a wait window when
    // the rename cannot be done (another disk). False, with a message shown,
    // when it fails; the old folder is then left as it was.
    bool moveSyncFolder(const QString &target);
    // A folder inside syncFolder that a mount covers (a drive that is not
    // one of its recorded drives, nor below one), as a path; empty when
    // none. The sync folder is not moved to another disk while one is.
    static QString coveredFolderInside(const QString &syncFolder);
    // Removes path and everything in it off the GUI thread; one retry after
    // removeRetryPauseMs.
    bool removeTree(const QString &path);
    // Runs work on the global thread pool and waits for it, the windows
    // alive meanwhile.
    static bool runInPool(const std::function<bool()> &work);

    // The "찾아보기" button: asks for a new parent folder of the sync folder
    // shown as current (native separators) and checks the place. Returns the
    // new place (native separators), or an empty string when nothing changes;
    // refusal is then the message to show, or -1 for none.
    static QString chooseSyncFolderPlace(QWidget *parent, const QString &current, int &refusal);

    void showMessage(int kind, const QString &text = QString());
    void showWait(const QString &upperLine);
    void closeWait();

    UserNotiDialog *lastMessage() const { return m_notiDialog; }
    MoveSyncFolderDlg *moveDialog() const { return m_moveDialog; }

private:
    bool copySyncFolder(const QString &target);

    QPointer<UserNotiDialog> m_notiDialog;
    QPointer<MoveSyncFolderDlg> m_moveDialog;
};
