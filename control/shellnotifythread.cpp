#include "control/shellnotifythread.h"

#include "common/utility.h"
#include "store/diriterator.h"
#include "store/fileoperations.h"
#include "platform/threadsignalstack.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>

namespace {

// A tree walk goes no deeper; only a loop of links could make it.
constexpr int kMaxWalkDepth = 1024;

QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

} // namespace

ShellNotifyThread::ShellNotifyThread(QObject *parent)
    : QThread(parent), treeSince(QDateTime::currentDateTimeUtc())
{
}

ShellNotifyThread::~ShellNotifyThread()
{
    stop();
}

void ShellNotifyThread::setSink(Sink newSink)
{
    QMutexLocker lock(&sinkMutex);
    sink = std::move(newSink);
}

void ShellNotifyThread::addPath(const QString &rawPath)
{
    const QString path = QDir::cleanPath(rawPath);
    if (path.isEmpty() || stopRequested)
        return;
    const QString folder = folderOf(path);
    // The disk is asked before the lock is taken; only the purge asks under it.
    const bool isFolder = isDirectoryPath(path);
    const bool isEmpty = isFolder && isEmptyFolder(path);
    {
        QMutexLocker lock(&mutex);
        if (isFolder) {
            const bool wasPending = pending.contains(path);
            // An empty folder says nothing its queued parent won't say.
            if (!(isEmpty && pending.contains(folder)))
                queue(path, folder);
            // The folder's own notice covers its queued files and empty
            // subfolders.
            if (!wasPending)
                purge(path);
        } else if (!pending.contains(folder)) {
            queue(path, folder);
        }
    }
    startIfIdle();
}

void ShellNotifyThread::notify(const QString &path)
{
    {
        QMutexLocker lock(&mutex);
        if (stopRequested)
            return;
        treeRoot = QDir::cleanPath(path);
    }
    startIfIdle();
}

void ShellNotifyThread::stop()
{
    QMutexLocker life(&lifecycleMutex);
    {
        QMutexLocker lock(&mutex);
        stopRequested = true;
        wakeCondition.wakeAll();
    }
    wait();
}

// Caller holds mutex.
void ShellNotifyThread::queue(const QString &path, const QString &folder)
{
    // A burst of changes to one item is noticed once, after the last.
    pending.insert(path, QDateTime::currentDateTimeUtc());
    folderItems.insert(folder, path);
}

// Caller holds mutex. The pairs stay in folderItems until the queue runs dry.
void ShellNotifyThread::purge(const QString &folder)
{
    const QStringList items = folderItems.values(folder);
    for (const QString &item : items) {
        if (!isDirectoryPath(item) || isEmptyFolder(item))
            pending.remove(item);
    }
}

// A run that decided to end sets running to false under the lock, so the
// first path queued after that starts a new run: the previous one is only
// waited for to finish returning.
void ShellNotifyThread::startIfIdle()
{
    {
        QMutexLocker lock(&mutex);
        if (running || stopRequested)
            return;
        running = true;
    }
    QMutexLocker life(&lifecycleMutex);
    if (stopRequested) {
        QMutexLocker lock(&mutex);
        running = false;
        return;
    }
    wait();
    start(QThread::LowPriority);
}

// The sink is called under its own lock, so once setSink has returned the
// previous sink is never called again: its owner may go.
void ShellNotifyThread::deliver(const QString &path)
{
    QMutexLocker lock(&sinkMutex);
    if (sink)
        sink(path);
}

void ShellNotifyThread::run()
{
    const platform::ThreadSignalStack signalStack;   // the crash handler runs on it
    for (;;) {
        QString root;
        {
            QMutexLocker lock(&mutex);
            if (!stopRequested)
                wakeCondition.wait(&mutex, QDeadlineTimer(wakeMs));
            if (stopRequested) {
                running = false;
                return;
            }
            root.swap(treeRoot);
        }
        if (!root.isEmpty()) {
            const QDateTime walkStart = QDateTime::currentDateTimeUtc();
            inLinkedFolder = false;
            walkTree(root, 0);
            QMutexLocker lock(&mutex);
            treeSince = walkStart;
        }

        QList<QPair<QDateTime, QString>> due;
        {
            QMutexLocker lock(&mutex);
            const QDateTime now = QDateTime::currentDateTimeUtc();
            for (auto it = pending.begin(); it != pending.end();) {
                if (it.value().msecsTo(now) > settleMs) {
                    due.append({it.value(), it.key()});
                    folderItems.remove(folderOf(it.key()), it.key());
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
        std::sort(due.begin(), due.end());
        for (const auto &item : std::as_const(due)) {
            if (stopRequested)
                break;
            qDebug("shell notify %s", utf8(item.second).constData());
            deliver(item.second);
        }

        QMutexLocker lock(&mutex);
        if (pending.isEmpty() && treeRoot.isEmpty()) {
            folderItems.clear();
            running = false;
            return;
        }
    }
}

void ShellNotifyThread::walkTree(const QString &folder, int depth)
{
    const QFileInfo self(folder);
    const bool isLink = isReparsePoint(self);
    if (isLink)
        inLinkedFolder = true;

    QStringList subfolders;
    DirIterator it(folder);
    while (!stopRequested && it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        if (!isDirectoryPath(entry) || !existsPath(entry))
            continue;
        // Inside a linked folder, links are not followed again.
        if (inLinkedFolder && isReparsePoint(entry))
            continue;
        subfolders.append(entry.filePath());
    }
    it.close();

    if (depth < kMaxWalkDepth) {
        for (const QString &sub : std::as_const(subfolders)) {
            if (stopRequested)
                break;
            walkTree(sub, depth + 1);
        }
    }

    QDateTime since;
    {
        QMutexLocker lock(&mutex);
        since = treeSince;
    }
    if (!stopRequested && self.lastModified() > since) {
        qDebug("shell notify changed %s", utf8(folder).constData());
        deliver(folder);
        QMutexLocker lock(&mutex);
        purge(folder);
    }
    if (isLink)
        inLinkedFolder = false;
}
