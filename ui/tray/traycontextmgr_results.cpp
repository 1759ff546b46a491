// What pass results and server events show: toasts, tooltips, the icon and
// the shortage line.

#include "ui/tray/traycontextmgr.h"

#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "sync/synccode.h"
#include "ui/tray/toastid.h"
#include "ui/tray/trayviewcontrol.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

// The toasts of one result list: one item, several in one folder, several
// in more folders.
struct ListToasts
{
    const SyncResultList SyncResult::*list;
    int single;
    int inFolder;
    int several;
    enum Kind { Plain, Pairs, LongNames, Restricted } kind;
};

QString folderOf(const QString &path)
{
    return QFileInfo(path).dir().path();
}

// A failed pass never leaves the failed icon beside the words of a sync at
// work ("싱크 중 입니다."), which the tooltip shows from the pass's start.
QString serverTroubleLine()
{
    return QStringLiteral("\n서비스 연결이 원활하지 못 해 싱크가 중지되었습니다.");
}

QString failedSyncLine()
{
    return QStringLiteral("\n싱크중 오류가 발생하였습니다.");
}

// The service refused a file's new version as another device changed the
// file first: the edit stays here, and the walk the engine asked for keeps
// both versions.
QString refusedVersionLine(const SyncResultList &refused)
{
    const QString name = refused.names.isEmpty() ? QString() : QFileInfo(refused.names.constLast()).fileName();
    if (refused.total <= 1)
        return QStringLiteral("\n%1 (이)가 다른 기기에서 먼저 수정되어 새 버전이 올라가지 않았습니다.").arg(name);
    return QStringLiteral("\n%1 외 %2개 파일이 다른 기기에서 먼저 수정되어 새 버전이 올라가지 않았습니다.")
        .arg(name)
        .arg(refused.total - 1);
}

} // namespace

void TrayContextMgr::showToast(int id, const QString &arg1, const QString &arg2)
{
    // The log keeps what the user was told, next to the passes that led to it.
    qInfo("toast 0x%02x %s | %s", id, qUtf8Printable(arg1), qUtf8Printable(arg2));
    Q_EMIT toastRequested(id, arg1, arg2);
    m_toast.addChildItem(id, arg1, arg2);
}

void TrayContextMgr::showResultLists(const SyncResult &result)
{
    using namespace ToastId;
    static const ListToasts lists[] = {
        {&SyncResult::addedFolders, FolderAdded, FoldersAddedIn, FoldersAdded, ListToasts::Plain},
        {&SyncResult::addedFiles, FileAdded, FilesAddedIn, FilesAdded, ListToasts::Plain},
        {&SyncResult::renamedFolders, FolderRenamed, FoldersRenamedIn, FoldersRenamed, ListToasts::Pairs},
        {&SyncResult::renamedFiles, FileRenamed, FilesRenamedIn, FilesRenamed, ListToasts::Pairs},
        {&SyncResult::modifiedFiles, FileModified, FilesModifiedIn, FilesModified, ListToasts::Plain},
        {&SyncResult::deletedFolders, FolderDeleted, FoldersDeletedIn, FoldersDeleted, ListToasts::Plain},
        {&SyncResult::deletedFiles, FileDeleted, FilesDeletedIn, FilesDeleted, ListToasts::Plain},
        {&SyncResult::longNameFiles, FileNameTooLong, FileNamesTooLong, FileNamesTooLong, ListToasts::LongNames},
        {&SyncResult::longNameFolders, FolderNameTooLong, FolderNamesTooLong, FolderNamesTooLong,
         ListToasts::LongNames},
        {&SyncResult::restrictedFiles, ShareRestrictedFile, ShareRestrictedFilesIn, ShareRestrictedFiles,
         ListToasts::Restricted},
    };
    for (const ListToasts &toasts : lists) {
        const SyncResultList &list = result.*toasts.list;
        if (list.total <= 0)
            continue;
        const QString first = list.names.value(0);
        // A name change takes two entries: the old path and the new one.
        const int count = toasts.kind == ListToasts::Pairs ? list.total / 2 : list.total;
        if (count <= 1) {
            switch (toasts.kind) {
            case ListToasts::Pairs:
                showToast(toasts.single, first, list.names.value(1));
                break;
            case ListToasts::Restricted:
                showToast(toasts.single, folderOf(first), first);
                break;
            default:
                showToast(toasts.single, first);
                break;
            }
        } else if (toasts.kind == ListToasts::LongNames || list.multipleFolders) {
            showToast(toasts.several, QString::number(count));
        } else {
            showToast(toasts.inFolder, folderOf(first), QString::number(count));
        }
    }
}

void TrayContextMgr::onSynced(SyncResult result)
{
    // A toast of this result may wait for the stack's slide, and the next
    // result can arrive during that wait: it is shown after this one, so the
    // tray ends with the newest pass's look and its toasts come in order.
    m_heldResults.append(result);
    if (m_bShowingResult)
        return;
    m_bShowingResult = true;
    while (!m_heldResults.isEmpty())
        showResult(m_heldResults.takeFirst());
    m_bShowingResult = false;
}

void TrayContextMgr::showResult(const SyncResult &result)
{
    m_bShortage = false;
    const bool notify = ConfigStore::instance()->value(QStringLiteral("ShowNotification"))
                            .compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    if (notify)
        showResultLists(result);
    showResultCode(result, notify);
}

void TrayContextMgr::showResultCode(const SyncResult &result, bool notify)
{
    switch (result.code) {
    case SyncCode::Ok:
        m_lastInUsePath.clear();
        m_lastRoomRefusal.clear();
        m_toast.onSynced();
        showLook(IconGood, QStringLiteral("\n최신내역으로 싱크되었습니다."));
        break;
    case SyncCode::NetworkError:
        showLook(IconFailed, QStringLiteral("\n인터넷이 안돼 싱크가 중지되었습니다."));
        break;
    case SyncCode::ServerError:
        if (notify)
            showToast(ToastId::ConnectionUnstable, QStringLiteral("ServerError"));
        showLook(IconFailed, serverTroubleLine());
        break;
    case SyncCode::ProtocolError:
        // Passes fail this way while the server cannot be reached: the
        // words of a failing service connection, not those of a sync at
        // work, which the tooltip still shows from the pass's start.
        showLook(IconFailed, serverTroubleLine());
        break;
    case SyncCode::AccessError: {
        // The notice comes once for a path; the line stays for every pass
        // that ends so, over the "syncing" line the pass's start put there.
        const QString name = QFileInfo(result.message).fileName();
        if (result.message.compare(m_lastInUsePath, Qt::CaseInsensitive) != 0) {
            m_lastInUsePath = result.message;
            showToast(ToastId::FileInUse, name);
        }
        setToolTipLine(QStringLiteral("\n") + QStringLiteral("%1 (이)가 편집중이어서 싱크되지 않았습니다.").arg(name));
        break;
    }
    case SyncCode::QuotaExceeded:
        if (notify)
            showToast(ToastId::QuotaExceeded);
        m_bShortage = true;
        m_shortageAction->setText(m_toast.textTemplate(ToastId::QuotaExceeded));
        showLook(IconFailed, QStringLiteral("\n저장용량을 초과하여 싱크가 중지되었습니다."));
        break;
    case SyncCode::TooManyItems:
        if (notify)
            showToast(ToastId::TooManyItems);
        showLook(IconFailed, failedSyncLine());
        break;
    case SyncCode::DiskFull: {
        // Linux has no drive letters: the drive is the mount point that
        // holds what the pass names (the drive's folder, or the file it was
        // writing; a drive mounted inside the sync folder is its own), else
        // the one that holds the sync folder. The toast names the same one.
        // Every drive that refused a file in the pass is named (the sync
        // folder's and a drive inside may both be short), each once.
        const auto driveOf = [](const QString &place) {
            if (place.isEmpty() || !QDir::isAbsolutePath(place))
                return QString();
            QStorageInfo storage(place);
            if (!storage.isValid())   // a file that was never written
                storage.setPath(QFileInfo(place).absolutePath());
            return storage.rootPath();
        };
        QStringList drives;
        for (const QString &place : result.fullDrives + QStringList{result.message}) {
            const QString named = driveOf(place);
            if (!named.isEmpty() && !drives.contains(named))
                drives.append(named);
        }
        QString diskId, syncId, path;
        if (drives.isEmpty() && diskUser(diskId, syncId, path) && !path.isEmpty())
            drives.append(QStorageInfo(path).rootPath());
        const QString drive = drives.join(QStringLiteral(", "));
        // Once per refusal: the passes that follow while the same files wait
        // (a retry, another device's arrivals with toasts of their own)
        // keep the line in the tooltip and raise no notice again.
        QStringList refused = result.refusedFiles;
        refused.sort();
        const QString refusal = refused.join(QLatin1Char('\n')) + QLatin1Char('\t') + drive;
        if (notify && refusal != m_lastRoomRefusal)
            showToast(ToastId::DriveFull, drive);
        m_lastRoomRefusal = refusal;
        const QString line = QStringLiteral("%1 드라이브의 저장공간이 부족하여 싱크가 중지되었습니다.").arg(drive);
        m_bShortage = true;
        m_shortageAction->setText(line);
        showLook(IconFailed, QStringLiteral("\n") + line);
        break;
    }
    case SyncCode::AuthRequired:
        onAuthRequested();
        showLook(IconFailed, failedSyncLine());
        break;
    case SyncCode::FullSyncNeeded:
        // The engine asked for a full pass, which the scheduler runs after
        // its back-off: a pass still owed, not a failure. One asked for as
        // a new version was refused says which file waits for it.
        showSyncingLook();
        if (result.refusedVersions.total > 0)
            setToolTipLine(refusedVersionLine(result.refusedVersions));
        break;
    default:   // 9, 10, 11, 13, 14 and unknown codes
        showLook(IconFailed, failedSyncLine());
        break;
    }
}

void TrayContextMgr::onNotification(QVariantMap history)
{
    auto text = [&history](const char *key) { return history.value(QString::fromLatin1(key)).toString(); };
    const QString actType = text("acttype");
    QString diskId, syncId, path;
    diskUser(diskId, syncId, path);
    // An event acts on this account and this PC only when it names them.
    const bool ourDisk = !diskId.isEmpty() && text("diskid") == diskId;
    const bool ourDevice = !syncId.isEmpty() && text("syncid") == syncId;

    if (actType == QLatin1String("S9")) {
        if (ourDisk)
            showToast(ToastId::ShareAccepted, text("totavoid"), text("foldername"));
    } else if (actType == QLatin1String("S4")) {
        const QString name = text("totavoid").isEmpty() ? text("totavoname") : text("totavoid");
        showToast(ToastId::ShareRefused, name, text("foldername"));
    } else if (actType == QLatin1String("S3") || actType == QLatin1String("S5")) {
        showToast(ToastId::ShareCancelled, text("foldername"));
    } else if (actType == QLatin1String("S6")) {
        showToast(ToastId::ShareCancelledBy, text("totavoid"), text("foldername"));
    } else if (actType == QLatin1String("S8")) {
        if (ourDisk)
            showToast(ToastId::ShareInvite, text("fromtavoid"), text("folderid"));
    } else if (actType == QLatin1String("S1")) {
        if (ourDisk)
            m_toast.removeItemByKey(text("folderid"));
    } else if (actType == QLatin1String("N4")) {
        if (!ourDevice)
            return;
        SyncProtocol protocol;
        QVariantMap device;
        if (protocol.deviceInfo(syncId, device)) {
            if (device.value(QStringLiteral("status")).toString().compare(QLatin1String("N"), Qt::CaseInsensitive)
                == 0) {
                m_control->unsync(true);
                onUnSyncedToast();
            }
        } else {
            // Only a well-formed answer saying so removes this PC's copy: a
            // bare 404 (a proxy, a wrong host) restarts the sync, which
            // finds out for itself.
            qWarning("tray: device check failed (%d), sync restarts", protocol.httpStatus);
            m_control->start(true);
        }
    } else if (actType == QLatin1String("N5")) {
        m_control->start(true);
    }
}

void TrayContextMgr::onServiceUnavailable(QDateTime startTime, QDateTime endTime, QString adminUrl)
{
    showToast(ToastId::ServiceMaintenance, adminUrl);
    QString period;
    if (startTime.daysTo(endTime) < 1)
        period = QStringLiteral("\n%1 ~ %2").arg(startTime.toString(QStringLiteral("hh:mm")),
                                                  endTime.toString(QStringLiteral("hh:mm")));
    else
        period = QStringLiteral("\n%1 ~ %2").arg(startTime.toString(QStringLiteral("yyyy.MM.dd hh:mm")),
                                                  endTime.toString(QStringLiteral("yyyy.MM.dd hh:mm")));
    setToolTipLine(QStringLiteral("\nTavo vado 서비스 점검 중입니다.") + period);
}

void TrayContextMgr::onShowNotification(QString sId, QString sUrl)
{
    ConfigStore *config = ConfigStore::instance();
    config->setValue(QStringLiteral("LastNotiId"), sId);
    config->save();
    showToast(ToastId::NewNotice, sUrl);
}

void TrayContextMgr::onShowCustomToast(QString sValue)
{
    showToast(ToastId::CustomText, sValue);
}

void TrayContextMgr::onDBDamaged()
{
    showToast(ToastId::SyncError);
}

void TrayContextMgr::onCheckProxyInfo()
{
    showToast(ToastId::ProxySettingsInvalid);
}

void TrayContextMgr::onResetToast()
{
    showToast(ToastId::CloudReset);
}

void TrayContextMgr::onUnSyncedToast()
{
    showToast(ToastId::UnsyncedFromWeb);
}

void TrayContextMgr::onAuthRequested()
{
    showToast(ToastId::LoginExpired, QStringLiteral("아이디확인"), QStringLiteral("AuthDialog"));
}

void TrayContextMgr::onUpdateNotificaiton()
{
    showToast(ToastId::UpdateAvailable, QStringLiteral("update"));
}
