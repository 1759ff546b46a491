/*
 * Stands in for the shortcut backend. create() and remove() only record a line and return the
 * result set by setResult(), and available() reports setAvailable()'s value. One mutex guards
 * every field. takeRequests() hands over the record and empties it.
 */
#include "support/recordinglinksshortcut.h"

#include <QMutexLocker>

#include <utility>

namespace platform {

bool RecordingLinksShortcut::available() const
{
    QMutexLocker lock(&mutex);
    return isAvailable;
}

bool RecordingLinksShortcut::create(const QString &targetPath, const QString &linkPath)
{
    QMutexLocker lock(&mutex);
    requests.append(QStringLiteral("create %1 -> %2").arg(targetPath, linkPath));
    // Recorded even when the answer is false, and whatever available() reports.
    return answer;
}

bool RecordingLinksShortcut::remove(const QString &linkPath)
{
    QMutexLocker lock(&mutex);
    requests.append(QStringLiteral("remove ") + linkPath);
    return answer;
}

void RecordingLinksShortcut::setAvailable(bool on)
{
    QMutexLocker lock(&mutex);
    isAvailable = on;
}

void RecordingLinksShortcut::setResult(bool result)
{
    QMutexLocker lock(&mutex);
    answer = result;
}

QStringList RecordingLinksShortcut::takeRequests()
{
    QMutexLocker lock(&mutex);
    return std::exchange(requests, {});
}

} // namespace platform
