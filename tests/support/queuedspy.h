#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTest>
#include <QVariant>

#include <type_traits>

// QSignalSpy for a signal emitted on another thread. QSignalSpy records on
// the emitting thread while the test reads on its own, with no lock; this one
// records through a queued connection, so the list is only ever written on
// the thread that built the spy, where it is read. It holds what that
// thread's event loop has delivered so far: read it after a wait(), a QTRY_
// macro, QTest::qWait or QCoreApplication::processEvents().
//
//     QueuedSpy synced(&thread, &SyncThread::synced);
//     QTRY_VERIFY(synced.count() >= 1);
//     synced.at(0).at(0).value<SyncResult>() ...
//
// Arguments of types that a queued connection carries only (registered
// meta-types, as for any queued connection).
class QueuedSpy : public QObject, public QList<QList<QVariant>>
{
public:
    template<typename Sender, typename... Args>
    QueuedSpy(const Sender *sender, void (Sender::*signal)(Args...))
    {
        connect(
            sender, signal, this,
            [this](std::decay_t<Args>... arguments) { append(QList<QVariant>{QVariant::fromValue(arguments)...}); },
            Qt::QueuedConnection);
    }

    // Lets the thread's events run until one more call arrived; false when
    // none did within timeoutMs.
    bool wait(int timeoutMs = 5000) { return waitForCount(size() + 1, timeoutMs); }
    bool waitForCount(qsizetype count, int timeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (size() < count && clock.elapsed() < timeoutMs)
            QTest::qWait(10);
        return size() >= count;
    }
};
