#include "ui/setup/envsavesteps.h"

#include "common/shellintegration.h"
#include "common/utility.h"
#include "platform/autostart.h"
#include "platform/filemove.h"
#include "platform/mounttable.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/fileoperations.h"
#include "store/registeredfolder.h"
#include "store/registeredmounts.h"
#include "store/syncdatabase.h"
#include "sync/syncjournals.h"
#include "ui/setup/envactions.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QUrl>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

void saveSwitch(const char *key, bool on, const char *clickWhenOff)
{
    if (!on)
        envActions().sendClick(QString::fromLatin1(clickWhenOff));
    ConfigStore::instance()->setValue(QString::fromLatin1(key), on ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace

bool EnvSaveSteps::runInPool(const std::function<bool()> &work)
{
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(work));
    if (!watcher.isFinished())
        loop.exec();
    return watcher.result();
}

bool EnvSaveSteps::readDiskUser(QString &diskId, QString &syncId)
{
    const QString user = TavoSession::instance()->userId();
    if (user.isEmpty())
        return false;
    QString histId, status, path;
    if (!SyncDatabase::instance()->getDiskUser(user, diskId, syncId, histId, status, path))
        return false;
    syncPath = path;
    return true;
}

void EnvSaveSteps::setAutoRun(bool on)
{
    const bool done = on ? platform::writeAutostartEntry(QCoreApplication::applicationFilePath())
                         : platform::removeAutostartEntry();
    if (!done)
        qWarning("autostart entry not %s", on ? "written" : "removed");
}

void EnvSaveSteps::saveSwitches(bool autoRun, bool ipSecurity, bool showNotification)
{
    if (!autoRun)
        envActions().sendClick(QStringLiteral("noauto"));
    setAutoRun(autoRun);
    saveSwitch("IPSecurity", ipSecurity, "noip");
    saveSwitch("ShowNotification", showNotification, "notoast");
}

bool EnvSaveSteps::savePcName(const QString &name)
{
    QString diskId, syncId;
    if (!readDiskUser(diskId, syncId))
        return true;
    SyncProtocol protocol;
    QVariantMap answer;
    if (!protocol.deviceInfo(syncId, answer))
        return true;
    if (name.trimmed().isEmpty()) {
        showMessage(UserNotiKind::PcNameEmpty);
        return false;
    }
    // The device name arrives percent-encoded.
    if (QUrl::fromPercentEncoding(answer.value(QStringLiteral("name")).toString().toUtf8()) == name)
        return true;
    envActions().sendClick(QStringLiteral("chgname"));
    answer.clear();
    if (!protocol.deviceUpdate(syncId, name, QStringLiteral("Y"), answer)) {
        showMessage(UserNotiKind::SetupError, QString::number(protocol.httpStatus));
        return false;
    }
    return true;
}

bool EnvSaveSteps::moveSyncFolder(const QString &target)
{
    envActions().sendClick(QStringLiteral("chgfldr"));
    envActions().stopSync(false);
    QString diskId, syncId;
    if (!readDiskUser(diskId, syncId)) {
        showMessage(UserNotiKind::FolderAlreadyExists);
        envActions().startSync(true);
        return false;
    }
    const QFileInfo targetInfo(target);
    QDir(targetInfo.path()).rmdir(targetInfo.fileName());
    // Never over an existing entry: a plain rename would replace an empty
    // folder that appeared meanwhile.
    const bool renamed = platform::moveWithoutReplacing(QDir::toNativeSeparators(syncPath),
                                                        QDir::toNativeSeparators(target))
                         == platform::MoveResult::Moved;
    if (!renamed) {
        // A copy cannot carry a folder a drive covers: its own files lie
        // hidden under the mount and would be missing at the new place,
        // where the next pass would take their absence for deletes.
        const QString covered = coveredFolderInside(syncPath);
        if (!covered.isEmpty()) {
            qWarning("sync folder not moved to another disk, a drive covers a folder inside: %s",
                     covered.toUtf8().constData());
            envActions().startSync(true);
            showMessage(UserNotiKind::CoveredFolderInside, QDir::toNativeSeparators(covered));
            return false;
        }
        // The target must be ours alone: whatever is in it after a failed
        // copy was put there by the copy, and goes with it.
        const bool made = !existsPath(target) && QDir().mkpath(target);
        if (!made) {
            showMessage(UserNotiKind::FolderCreateFailed);
            envActions().startSync(true);
            return false;
        }
        if (!copySyncFolder(target))
            return false;
    }

    SyncDatabase::instance()->setDiskUserPath(diskId, target);
    // The drives recorded inside go with the folder: a drive left mounted
    // in the old folder is one away at the new place until mounted there.
    RegisteredFolder::recordMoved(syncPath, target);
    // So do the engine's journals that name the folder: left naming the old
    // path, what waits for a drive would be taken for another folder's and
    // its files deleted on the server. The folder has moved already; a
    // journal not carried is logged where it failed.
    SyncJournals::carry(appDataPath(), diskId, syncPath, target);
    syncPath = target;
    removeLinksShortcut();
    createLinksShortcut(target);
    if (frame)
        frame->setWindowOpacity(1.0);
    envActions().startSync(true);
    return true;
}

QString EnvSaveSteps::coveredFolderInside(const QString &syncFolder)
{
    // The recorded drives and the places they stay at: the copy leaves
    // them where they are mounted, and they are away at the new place.
    QStringList drives;
    for (const RegisteredMounts::Mount &mount : RegisteredMounts::recorded(syncFolder)) {
        drives.append(QDir::cleanPath(syncFolder + QLatin1Char('/') + mount.folder));
        if (!mount.leftAt.isEmpty())
            drives.append(QDir::cleanPath(syncFolder + QLatin1Char('/') + mount.leftAt));
    }
    // Any other mount is over a folder of the sync folder's own (recorded
    // as covered, or mounted since the last pass): the copy would lack
    // what it hides.
    for (const QString &point : platform::mountPointsBelow(QDir::cleanPath(syncFolder))) {
        const bool onADrive = std::any_of(drives.cbegin(), drives.cend(),
                                          [&](const QString &drive) {
            return point == drive || point.startsWith(drive + QLatin1Char('/'));
        });
        if (!onADrive)
            return point;
    }
    return QString();
}

bool EnvSaveSteps::copySyncFolder(const QString &target)
{
    showWait(QStringLiteral("폴더를 이동중입니다."));
    const QString source = syncPath;
    if (runInPool([source, target] { return copyTreeTask(source, target); })) {
        removeTree(source);
        closeWait();
        return true;
    }
    // Only the copy goes: the target did not exist before this save.
    removeTree(target);
    envActions().startSync(true);
    closeWait();
    showMessage(UserNotiKind::FolderCreateFailed);
    return false;
}

bool EnvSaveSteps::removeTree(const QString &path)
{
    if (runInPool([path] { return removeAllFiles(path, true, false); }))
        return true;
    // One retry once whatever held the files had a moment to let go.
    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < removeRetryPauseMs) {
        sleepMs(10);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    return runInPool([path] { return removeAllFiles(path, true, false); });
}

QString EnvSaveSteps::chooseSyncFolderPlace(QWidget *parent, const QString &current, int &refusal)
{
    refusal = -1;
    const QFileInfo currentInfo(QDir::fromNativeSeparators(current));
    const QString chosen = envActions().browseForFolder(parent, currentInfo.path());
    if (chosen.isEmpty())
        return QString();
    if (!isOutsideSystemFolders(chosen)) {
        refusal = UserNotiKind::FolderCreateFailed;
        return QString();
    }
    // The whole name: a name holding a dot keeps its last part.
    const QString target = joinPath(chosen, currentInfo.fileName());
    if (QDir::toNativeSeparators(target).compare(current, Qt::CaseInsensitive) == 0)
        return QString();
    const QString currentPath = QDir::fromNativeSeparators(current);
    if (target.left(currentPath.size()).compare(currentPath, Qt::CaseInsensitive) == 0)
        refusal = UserNotiKind::InsideSyncFolder;
    else if (!envActions().isFixedDrive(target))
        refusal = UserNotiKind::ExternalDrive;
    else if (!checkFolderWritable(target))
        refusal = UserNotiKind::FolderCreateFailed;
    else if (!isEmptyFolder(target))
        refusal = UserNotiKind::FolderAlreadyExists;
    if (refusal >= 0)
        return QString();
    // The check may have made the folder; the move makes it again.
    const QFileInfo targetInfo(target);
    QDir(targetInfo.path()).rmdir(targetInfo.fileName());
    return QDir::toNativeSeparators(target);
}

void EnvSaveSteps::showMessage(int kind, const QString &text)
{
    m_notiDialog = UserNotiDialog::showMessage(kind, text);
}

void EnvSaveSteps::showWait(const QString &upperLine)
{
    auto *wait = new MoveSyncFolderDlg();
    m_moveDialog = wait;
    wait->setText(upperLine, QStringLiteral("잠시만 기다려주세요."));
    wait->setWindowFlags(Qt::FramelessWindowHint);
    wait->showDialog();
    if (frame)
        frame->setWindowOpacity(0.5);
}

void EnvSaveSteps::closeWait()
{
    if (m_moveDialog)
        m_moveDialog->closeDialog();
    if (frame)
        frame->setWindowOpacity(1.0);
}
