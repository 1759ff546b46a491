#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

// Collects every log line of the test program from the moment it is built,
// for tests that check what must never reach a log. Lines still go on to
// the previous handler, so QTest's output is unchanged. One at a time.
// QTest installs its own handler when the run starts: build the capture in
// initTestCase or a test function, never as a member of the test object.
class LogCapture
{
public:
    LogCapture() { previous = qInstallMessageHandler(&LogCapture::handle); current() = this; }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }

    QStringList lines() const
    {
        QMutexLocker locker(&mutex);
        return captured;
    }
    // Lines that contain text (case-sensitive); empty text matches nothing.
    QStringList linesContaining(const QString &text) const
    {
        if (text.isEmpty())
            return {};
        QStringList found;
        for (const QString &line : lines()) {
            if (line.contains(text))
                found.append(line);
        }
        return found;
    }
    void clear()
    {
        QMutexLocker locker(&mutex);
        captured.clear();
    }

private:
    static LogCapture *&current()
    {
        static LogCapture *instance = nullptr;
        return instance;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (LogCapture *self = current()) {
            {
                QMutexLocker locker(&self->mutex);
                self->captured.append(message);
            }
            if (self->previous)
                self->previous(type, context, message);
        }
    }

    QtMessageHandler previous = nullptr;
    mutable QMutex mutex;
    QStringList captured;
};
