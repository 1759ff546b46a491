#pragma once

#include <QtGlobal>

// The arithmetic of one direction's speed limit. A transfer reports how many
// bytes it moved and how long it has been running; the limiter answers the
// speed to show and how long to hold still so that the average comes back to
// the limit. The transfer does the holding itself (see FileSyncMgr).
class SpeedLimiter
{
public:
    SpeedLimiter(bool enabled, int limitKBps);

    // Bytes per second: whole bytes per millisecond times 1000; 0 before the
    // first millisecond.
    static int speed(qint64 bytes, qint64 elapsedMs);

    // Milliseconds to pause after bytes in elapsedMs; 0 when the transfer is
    // within its allowance, the limit is off or no speed is known yet. The
    // answer divides the excess by the speed so far, so one pause corrects
    // only part of an overshoot and later pauses finish the job.
    qint64 pauseFor(qint64 bytes, qint64 elapsedMs) const;

    bool isEnabled() const { return enabled; }

private:
    bool enabled;
    qint64 bytesPerSecond;
};
