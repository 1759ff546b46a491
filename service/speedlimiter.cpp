#include "service/speedlimiter.h"

#include <limits>

SpeedLimiter::SpeedLimiter(bool enabled, int limitKBps)
    : enabled(enabled), bytesPerSecond(qint64(limitKBps) * 1024)
{
}

int SpeedLimiter::speed(qint64 bytes, qint64 elapsedMs)
{
    if (elapsedMs == 0)
        return 0;
    // A burst in the first milliseconds can pass 2 GB/s; converting that to
    // int unchecked would show a negative speed.
    return int(qMin((bytes / elapsedMs) * 1000.0, double(std::numeric_limits<int>::max())));
}

qint64 SpeedLimiter::pauseFor(qint64 bytes, qint64 elapsedMs) const
{
    if (!enabled || elapsedMs == 0)
        return 0;
    const qint64 rate = bytes / elapsedMs;
    const qint64 allowance = elapsedMs * bytesPerSecond / 1000;
    if (allowance < 0 || bytes - allowance <= 0 || rate <= 0)
        return 0;
    return qint64(double(bytes - allowance) / double(rate));
}
