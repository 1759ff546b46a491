#include "sync/syncmanager.h"
#include "sync/syncmanager_helpers.h"
#include "sync/syncmanager_shares.h"
#include "sync/conflictname.h"
#include "sync/linklook.h"

#include "common/shellintegration.h"
#include "common/utility.h"
#include "platform/folderlisting.h"
#include "service/tavosession.h"
#include "store/fileoperations.h"
#include "store/localfile.h"
#include "store/syncdatabase.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSet>
#include <QThread>

namespace {

SyncManager::CreatedHook &createdHook()
{
    static SyncManager::CreatedHook hook;
    return hook;
}

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// A count from the account answer that something is divided or paged by: a
// missing, zero or negative value keeps the built-in one.
int positiveOr(const QVariant &value, int fallback)
{
    const int number = value.toInt();
    return number > 0 ? number : fallback;
}

constexpr int kNotificationPageLength = 10;
constexpr int kNotificationRepeats = 3;

} // namespace

void SyncManager::setCreatedHook(CreatedHook hook)
{
    createdHook() = std::move(hook);
}

SyncManager::SyncManager(QObject *parent)
    : QObject(parent)
{
    registerSyncResultTypes();
    connect(this, &SyncManager::needToStop, &protocol, &SyncProtocol::interrupt, Qt::QueuedConnection);
    hasher.files = &files;
    files.hasher = &hasher;
    files.conflictNameOf = [this](const QString &path) {
        const QString name = conflictName(QFileInfo(path));
        return isSafeServerName(name) ? name : QString();
    };
    connect(&protocol, &SyncProtocol::serviceUnavailable, this, &SyncManager::serviceUnavailable);
    if (createdHook())
        createdHook()(*this);
}

SyncManager::~SyncManager()
{
    if (!diskId.isEmpty())
        SyncDatabase::instance()->setDiskUserStatus(diskId, QStringLiteral("X"));
}

const bool *SyncManager::stopFlag() const
{
    // The store's copy and rename loops poll a plain flag. An atomic bool is
    // a lock-free byte here, so reading it through a bool pointer sees the
    // stop; the loops make calls between reads, so the read is not hoisted.
    static_assert(sizeof(std::atomic_bool) == sizeof(bool), "atomic bool must be a plain byte");
    static_assert(std::atomic_bool::is_always_lock_free, "atomic bool must be lock-free");
    return reinterpret_cast<const bool *>(&stopRequested);
}

bool SyncManager::wait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    qint64 remaining = ms - timer.elapsed();
    while (remaining >= 1) {
        loop.processEvents(QEventLoop::AllEvents, int(remaining));
        if (stopRequested)
            return false;
        QThread::msleep(ulong(qMin<qint64>(10, remaining)));
        remaining = ms - timer.elapsed();
    }
    return true;
}

void SyncManager::markModified()
{
    if (!modifiedSignalled) {
        modifiedSignalled = true;
        emit modified();
    }
    lastModifiedTime = QDateTime::currentSecsSinceEpoch();
}

void SyncManager::stop()
{
    qWarning("stop sync");
    stopRequested = true;
    hasher.cancel();
    emit needToStop();
}

QString SyncManager::localPath(const QString &fullPath) const
{
    if (rootPath.isEmpty())
        return QString();
    const QString root = QDir::cleanPath(rootPath);
    const QString path = QDir::cleanPath(joinPath(root, fullPath));
    if (path == root)
        return path;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!path.startsWith(prefix)) {
        qWarning("refused path outside the sync folder: %s", utf8(fullPath).constData());
        return QString();
    }
    // The text says nothing of where a link on the way leads: the path is
    // taken only when the kernel, which every operation at it goes through,
    // finds the way staying inside.
    if (files.leadsInside(path))
        return refusedAtSpecialEntry(path, root) ? QString() : path;
    if (!files.folder().isOpen())
        return QString();   // no folder to act in: its open logged that
    // Logged once a pass, for the first name on the way that leads out.
    const QStringList names = path.mid(prefix.size()).split(QLatin1Char('/'));
    QString link;
    for (const QString &name : names) {
        link += QLatin1Char('/') + name;
        if (!files.leadsInside(joinPath(root, link)))
            break;
    }
    if (!refusedPlaces.contains(link)) {
        refusedPlaces.insert(link);
        qWarning("refused path through a link out of the sync folder: %s", utf8(link).constData());
    }
    return QString();
}

bool SyncManager::refusedAtSpecialEntry(const QString &path, const QString &root) const
{
    // Named pipes, sockets and devices are never synced: nothing is done at
    // one, nor below its name. The deepest entry on the way that exists
    // tells; only a path that does not exist yet needs more than one look.
    QString at = path;
    platform::FolderEntry entry = files.lookAt(at);
    while (!entry.exists && at.size() > root.size() + 1) {
        at = QFileInfo(at).path();
        entry = files.lookAt(at);
    }
    if (!entry.exists || !entry.isSpecial)
        return false;
    const QString name = at.mid(root.size());
    if (!refusedPlaces.contains(name)) {
        refusedPlaces.insert(name);
        qWarning("refused path at a named pipe, socket or device: %s", utf8(name).constData());
    }
    return true;
}

bool SyncManager::renameLocal(const QString &fromPath, const QString &toPath)
{
    emit progress(RenameStarted, toPath, 0, 0, 0);
    // Both ends beneath the sync folder, never replacing: a rename never
    // reaches out, whatever lies on the way.
    const bool renamed = files.rename(fromPath, toPath, true);
    if (!renamed)
        qWarning("renameLocal failed: %s %s", utf8(fromPath).constData(), utf8(toPath).constData());
    emit progress(OperationEnded, QString(), 0, 0, 0);
    return renamed;
}

void SyncManager::onDownloadProgress(qint64 bytesGot, qint64 bytesTotal, int nSpeed)
{
    emit progress(DownloadProgress, transferPath, bytesGot, bytesTotal, nSpeed);
}

void SyncManager::onUploadProgress(qint64 bytesSent, qint64 bytesTotal, int nSpeed)
{
    emit progress(UploadProgress, transferPath, bytesSent, bytesTotal, nSpeed);
}

// --- initialisation and server history state ---

bool SyncManager::init()
{
    result.clear();
    stopRequested = false;

    QVariantMap account;
    if (!protocol.accountInfo(account)) {
        const int status = protocol.httpStatus;
        if (status == 401)
            result.setCode(SyncCode::AuthExpired);
        else if (status == 402 || status == 407 || status == 410)
            result.setCode(SyncCode::AuthRequired);
        else
            result.setCode(SyncCode::ProtocolError);
        return false;
    }

    QString diskUserStatus;
    if (!SyncDatabase::instance()->getDiskUser(TavoSession::instance()->userId(), diskId, syncId, histId,
                                               diskUserStatus, rootPath)) {
        result.setCode(SyncCode::LocalStateError);
        return false;
    }
    // A stored id this short is no history id: the next pass walks the tree.
    if (histId.size() <= 5)
        histId.clear();

    pushServer = account.value(QStringLiteral("server")).toString();
    pushPort = account.value(QStringLiteral("port")).toString().toInt();
    pushChannel = account.value(QStringLiteral("channel")).toString();
    accountInfoTime = QDateTime::currentDateTime();
    rootId = account.value(QStringLiteral("rootId")).toString();
    notiCount = account.value(QStringLiteral("notiCount")).toInt();
    insertDummyHistoryInterval = account.value(QStringLiteral("insert_dummy_history_interval")).toInt();
    // The history count and the page length size the replay and every folder
    // listing; a missing or non-positive answer keeps the built-in value.
    countHistoryForFullsync = positiveOr(account.value(QStringLiteral("count_history_for_fullsync")), 100);
    syncRetryInterval = account.value(QStringLiteral("sync_retry_interval")).toInt();
    metadataPageLength = positiveOr(account.value(QStringLiteral("length_of_fetched_metadata")), 1000);
    if (notiCount < 1)
        notiCount = 1;

    if (account.value(QStringLiteral("diskId")).toString() != diskId) {
        diskId.clear();   // also keeps the destructor from writing a status
        result.setCode(SyncCode::LocalStateError);
        return false;
    }

    QVariantMap device;
    if (!protocol.deviceInfo(syncId, device)) {
        result.setCode(protocol.httpStatus == 404 ? SyncCode::DeviceRemoved : SyncCode::ProtocolError);
        return false;
    }
    const QString deviceStatus = device.value(QStringLiteral("status")).toString();
    if (deviceStatus.compare(QLatin1String("N"), Qt::CaseInsensitive) == 0) {
        result.setCode(SyncCode::DeviceRemoved);
        return false;
    }
    deviceName = device.value(QStringLiteral("name")).toString();   // decoded by deviceInfo
    if (deviceStatus.compare(QLatin1String("P"), Qt::CaseInsensitive) == 0) {
        QVariantMap ignored;
        protocol.deviceUpdate(syncId, deviceName, QStringLiteral("Y"), ignored);
    }

    // Rows that never received a server id cannot be matched to anything.
    SyncDatabase::instance()->deleteItem(diskId, QString(), true);
    SyncDatabase::instance()->deleteItem(diskId, QString(), false);
    return true;
}

bool SyncManager::checkServerHistory(QString &current)
{
    QVariantMap answer;
    if (!protocol.historyCurrentCheck(histId, answer))
        return false;
    serverAsync = answer.value(QStringLiteral("async")).toBool();
    current = answer.value(QStringLiteral("current")).toString();
    const QString now = answer.value(QStringLiteral("now")).toString();

    QString storedId;
    QString storedDate;
    if (SyncDatabase::instance()->getServerStatus(diskId, storedId, storedDate) && storedId == current) {
        // Dates are "yyyyMMdd"; a longer stamp is read by its date part.
        const QDate from = QDate::fromString(storedDate.left(8), QStringLiteral("yyyyMMdd"));
        const QDate to = QDate::fromString(now.left(8), QStringLiteral("yyyyMMdd"));
        // A date that cannot be read counts as the interval reached, so a
        // damaged row is rewritten instead of blocking the dummy entry.
        const bool reached = !from.isValid() || !to.isValid()
                             || from.daysTo(to) >= qint64(insertDummyHistoryInterval);
        if (!reached)
            return true;
        QVariantMap dummy;
        if (!protocol.historyDummy(dummy))
            return true;
    }
    SyncDatabase::instance()->setServerStatus(diskId, current, now);
    return true;
}

// --- item bookkeeping ---

int SyncManager::maxPathLength(bool isFolder)
{
    return isFolder ? 247 : 259;
}

// Also a last name longer than one name of the file system holds, counted
// in the bytes the name takes on disk: inside the character limit, 150
// Hangul syllables are 450 bytes, and such a name can never be made.
bool SyncManager::isPathTooLong(const QFileInfo &info, bool isFolder) const
{
    constexpr qsizetype kLongestNameBytes = 255;
    return info.filePath().size() > maxPathLength(isFolder)
           || QFile::encodeName(info.fileName()).size() > kLongestNameBytes;
}

void SyncManager::applyItem(const SyncItem &item, int op)
{
    markModified();
    if (op < 0 || op > 4)
        return;
    if (op <= 3 && item.status == ItemStatus::Unset) {
        qDebug("warning");
        qDebug("unknown file status %s", utf8(item.fullPath).constData());
    }
    SyncDatabase *db = SyncDatabase::instance();
    bool written = false;
    switch (op) {
    case 0:
    case 1:
        written = db->insertItem(diskId, item);
        break;
    case 2:
    case 3: {
        // A drive inside the sync folder is expected wherever the engine
        // moves the folder it is mounted at, or one above it.
        SyncItem before;
        const bool moves = item.isFolder && presence.drivesRecorded()
                           && db->itemById(diskId, item.id, true, before) && before.fullPath != item.fullPath;
        written = db->insertTree(diskId, item);
        if (written && moves)
            presence.followFolderMove(before.fullPath, item.fullPath);
        break;
    }
    case 4:
        written = db->deleteItem(diskId, item.id, item.isFolder);
        break;
    }
    const QString path = reachablePath(item.fullPath);
    if (!written)
        result.set(SyncCode::LocalStateError, path, item.isFolder, SyncDirection::None);
    if ((op == 1 || op == 3) && !path.isEmpty())
        notifyShellChange(path);
}

void SyncManager::setItemStatus(SyncItem &item, int status)
{
    if (item.status == status)
        return;
    item.status = status;
    applyItem(item, 1);
}

bool SyncManager::setStatusToRoot(SyncItem &item, int status)
{
    setItemStatus(item, status);
    QSet<QString> seen{item.id};
    SyncItem current = item;
    while (current.id != rootId || rootId.isEmpty()) {
        // A folder without a parent is as high as the chain goes.
        if (current.parentId.isEmpty())
            return true;
        if (seen.contains(current.parentId)) {
            qWarning("failed: parent folder cycle %s %s", utf8(current.parentId).constData(),
                     utf8(item.fullPath).constData());
            return false;
        }
        SyncItem parent;
        if (!SyncDatabase::instance()->itemById(diskId, current.parentId, true, parent)) {
            qWarning("failed: query parent folder id %s %s", utf8(current.parentId).constData(),
                     utf8(item.fullPath).constData());
            return false;
        }
        seen.insert(parent.id);
        setItemStatus(parent, status);
        current = parent;
    }
    return true;
}

bool SyncManager::isInSharedFolder(const SyncItem &item)
{
    QSet<QString> seen{item.id};
    QString parentId = item.parentId;
    while (!parentId.isEmpty() && !seen.contains(parentId)) {
        SyncItem parent;
        if (!SyncDatabase::instance()->itemById(diskId, parentId, true, parent))
            return false;
        if (parent.shared != 0)
            return true;
        seen.insert(parentId);
        parentId = parent.parentId;
    }
    return false;
}

QString SyncManager::readShareInfo(const QString &folderPath) const
{
    QString text;
    if (!readShareMarker(files, joinPath(folderPath, QStringLiteral(".tcinfo")), text))
        return QString();
    return text;
}

bool SyncManager::saveShareInfo(const SyncItem &folder)
{
    const QString path = reachablePath(folder.fullPath);
    if (path.isEmpty())
        return true;   // refused and logged by localPath; not applicable here
    const QString infoPath = joinPath(path, QStringLiteral(".tcinfo"));
    if (folder.shared == 0) {
        setFolderIcon(path, 0);
        if (isPlainFileLook(files.lookAt(infoPath)))
            files.removeFile(infoPath);
        return true;
    }
    setFolderIcon(path, 1);
    if (readShareInfo(path) == folder.id)
        return true;
    // Something else under the marker's name (a link, a named pipe, a
    // folder) is the user's: never written through, never replaced.
    const platform::FolderEntry marker = files.lookAt(infoPath);
    if (marker.isLink || (marker.exists && !isFileLook(marker))) {
        qWarning("save share info: not a plain file %s", utf8(infoPath).constData());
        return true;
    }
    // Onto a drive inside only while it is at its place, as every write:
    // nothing lands in the folder one that left leaves behind.
    if (!presence.confirmWriteAt(infoPath))
        return true;
    // The name's leading dot already hides the file on this platform.
    if (writeShareMarker(files, infoPath, folder.id))
        return true;
    setFolderIcon(path, 0);
    if (isPlainFileLook(files.lookAt(infoPath)))
        files.removeFile(infoPath);
    qWarning("save share info failed: %s %s", utf8(folder.id).constData(), utf8(folder.fullPath).constData());
    result.set(SyncCode::LocalStateError, path, true, SyncDirection::None);
    return false;
}

bool SyncManager::isInvalidLink(const QFileInfo &info)
{
    return isInvalidLinkIn(files.folder(), inLinkedFolder, info.filePath());
}

QString SyncManager::conflictName(const QFileInfo &info) const
{
    // The kind as the held folder shows it, never what stands at the path
    // by now (a folder's name keeps its dots whole, a file's suffix stays last).
    const bool folder = files.lookAt(info.filePath()).isDirectory;
    ConflictNameParts parts;
    parts.base = folder ? info.fileName() : info.completeBaseName();
    parts.owner = toValidFileName(inSharedFolder ? TavoSession::instance()->userId() : deviceName);
    parts.stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy년 M월 d일 h시 m분 s초"));
    if (!folder)
        parts.suffix = info.suffix();
    // Everything in the folder counts, in any letter case: twins renamed in
    // the same second would otherwise form a new letter-case group that the
    // next pass renames again.
    QSet<QString> taken;
    std::vector<platform::FolderEntry> listed;
    files.folder().list(info.path(), platform::ListingDetail::Kinds, listed);
    for (const platform::FolderEntry &entry : listed)
        taken.insert(nameKey(entry.name));
    return makeConflictName(parts, [&taken](const QString &name) { return taken.contains(nameKey(name)); });
}

int SyncManager::historyActionCode(const QString &acttype)
{
    static const QHash<QString, int> codes = {
        {QStringLiteral("EF0"), 0},  {QStringLiteral("EFa"), 0},  {QStringLiteral("EF1"), 1},
        {QStringLiteral("EF2"), 2},  {QStringLiteral("EF3"), 3},  {QStringLiteral("EF4"), 4},
        {QStringLiteral("EFb"), 4},  {QStringLiteral("EF5"), 5},  {QStringLiteral("EF6"), 6},
        {QStringLiteral("ED0"), 7},  {QStringLiteral("EDa"), 7},  {QStringLiteral("ED5"), 8},
        {QStringLiteral("ED2"), 9},  {QStringLiteral("ED3"), 10}, {QStringLiteral("ED4"), 11},
        {QStringLiteral("EDb"), 11}, {QStringLiteral("ED6"), 12}, {QStringLiteral("E7"), 13},
        {QStringLiteral("EF7"), 13}, {QStringLiteral("ED7"), 13}, {QStringLiteral("S0"), 14},
        {QStringLiteral("S1"), 15},  {QStringLiteral("S2"), 16},  {QStringLiteral("S3"), 17},
        {QStringLiteral("S5"), 17},  {QStringLiteral("S10"), 17}, {QStringLiteral("S4"), 19},
        {QStringLiteral("S6"), 19},  {QStringLiteral("S7"), 19},  {QStringLiteral("S8"), 19},
        {QStringLiteral("S9"), 19},  {QStringLiteral("ED9"), 18}, {QStringLiteral("E00"), 20},
        {QStringLiteral("EFZ"), 21}, {QStringLiteral("EDZ"), 22}};
    return codes.value(acttype, 23);
}

QString SyncManager::nameKey(const QString &name)
{
    return name.toCaseFolded();
}

// --- notification poll ---

bool SyncManager::fetchNotifications()
{
    // The poll runs only on the engine's thread, so notiHistId needs no
    // lock; a caller elsewhere (the push thread) only asks for one.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { fetchNotifications(); }, Qt::QueuedConnection);
        return true;
    }
    // The requests below wait in local event loops that run this thread's
    // timers and slots; one of them may ask for a poll again. Taking a lock
    // here would block the thread on itself, and a second poll from the
    // same id would deliver notices twice: the ask is kept for afterwards.
    if (notificationPollRunning) {
        if (!notificationPollAgain)
            qDebug("notification poll asked for while one runs: one more follows it");
        notificationPollAgain = true;
        return true;
    }
    notificationPollRunning = true;
    bool ok = false;
    do {
        notificationPollAgain = false;
        ok = pollNotifications();
    } while (notificationPollAgain && !stopRequested);
    notificationPollRunning = false;
    notificationPollAgain = false;
    return ok;
}

bool SyncManager::pollNotifications()
{
    SyncProtocol poll;
    poll.timeoutMs = protocol.timeoutMs;
    connect(this, &SyncManager::needToStop, &poll, &SyncProtocol::interrupt, Qt::QueuedConnection);
    if (stopRequested)
        return false;

    if (notiHistId.isEmpty())
        return poll.historyCurrent(notiHistId, QString(), false);

    const auto failed = [&]() {
        const int status = poll.httpStatus;
        if (status == 401 || status == 402 || status == 407 || status == 410)
            emit restartRequest(1000);
        return false;
    };

    QVariantMap page;
    if (!poll.historyList(QStringLiteral("NS"), notiHistId, kNotificationPageLength, page, false))
        return failed();
    int asked = kNotificationPageLength;
    int count = page.value(QStringLiteral("totalCnt")).toInt();
    int repeats = 0;
    while (count > asked) {
        if (!poll.historyList(QStringLiteral("NS"), notiHistId, count, page, false))
            return failed();
        asked = count;
        ++repeats;
        const int newCount = page.value(QStringLiteral("totalCnt")).toInt();
        if (newCount <= count)
            break;
        // Notices keep arriving faster than they can be fetched.
        if (repeats == kNotificationRepeats)
            return false;
        count = newCount;
    }

    const QVariantList list = page.value(QStringLiteral("list")).toList();
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
        const QVariantMap notice = it->toMap();
        emit notify(notice);
        notiHistId = notice.value(QStringLiteral("histid")).toString();
    }
    return true;
}
