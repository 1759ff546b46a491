#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace platform {

class HeldFolder;

// The drives (file systems) a run of steps wrote to since the last flush:
// what a record saying that a file is on the device waits for. A file the
// system has taken stays in memory for a while (seconds, on some drives
// half a minute) before it reaches the device, its folder entry too; a
// drive pulled or a power cut in between loses it. One flush writes a whole
// drive (syncfs), so a batch of files costs one wait, not one a file.
//
// Each noted drive is held open until the flush: only while the caller
// still writes to it, never between two runs.
class WrittenDrives
{
public:
    WrittenDrives() = default;
    ~WrittenDrives();
    WrittenDrives(const WrittenDrives &) = delete;
    WrittenDrives &operator=(const WrittenDrives &) = delete;

    // The drive of folder was written to (an entry made, renamed or filled
    // in it, or a file there is recorded as holding what it held); noted
    // once a drive, with where, a path on it that a failed flush names.
    // One that cannot be told (no descriptor left) makes the flush write
    // every drive of the system.
    void note(const HeldFolder &folder, const QString &where = QString());
    bool isEmpty() const { return drives.empty() && !unknownDrive; }

    // Every noted drive written to its device, waited for; the notes go
    // whatever the outcome. False (errno) when a drive reported a write
    // error since it was noted (a pulled drive, a failing one): then what
    // was written to it may not be there, and failedAt (when given) holds
    // the noted path of each drive that failed (an empty one for a drive
    // that could not be told).
    bool flush(QStringList *failedAt = nullptr);
    // Whether the drive of folder fails a flush asked now (pulled, cut
    // off, shut down): errors only, nothing is noted.
    static bool failsNow(const HeldFolder &folder);
    // Lets the notes go without a flush.
    void forget();

private:
    struct Drive
    {
        quint64 device = 0;
        int fd = -1;
        QString where;
    };
    std::vector<Drive> drives;
    bool unknownDrive = false;
};

} // namespace platform
