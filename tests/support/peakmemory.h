#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

#include <sys/resource.h>

// How far the resident memory of the test process rose above where it was
// when the measure began, at its peak. The kernel's peak is reset to the
// present size at the start where it allows it ("5" to /proc/self/clear_refs,
// Linux 4.0 and later); otherwise the growth counts from the earlier peak,
// which can only make it smaller, so a bound on it is checked where
// resetPeak() is true.
//
//     PeakMemory memory;
//     ... the step ...
//     QVERIFY2(memory.growthKib() < 50 * 1024, ...);
class PeakMemory
{
public:
    PeakMemory()
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        peakWasReset = clear.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && clear.write("5") == 1;
        clear.close();
        startKib = peakWasReset ? statusValue("VmRSS:") : peakKib();
    }

    bool resetPeak() const { return peakWasReset; }
    qint64 startedAtKib() const { return startKib; }
    qint64 growthKib() const { return peakKib() - startKib; }

    // The peak resident size so far (VmHWM), or getrusage's where the
    // status file says nothing.
    static qint64 peakKib()
    {
        const qint64 fromStatus = statusValue("VmHWM:");
        if (fromStatus >= 0)
            return fromStatus;
        struct rusage usage;
        return ::getrusage(RUSAGE_SELF, &usage) == 0 ? qint64(usage.ru_maxrss) : -1;
    }

private:
    // A "kB" line of /proc/self/status, or -1.
    static qint64 statusValue(const QByteArray &key)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(key))
                return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
        }
        return -1;
    }

    bool peakWasReset = false;
    qint64 startKib = 0;
};
