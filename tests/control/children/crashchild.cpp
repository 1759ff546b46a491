// Sets up the crash hook and crashes: crashchild <dump folder> <reporter>
// <how>, where how is "null" (a null pointer is written), "abort" or
// "overflow" (a worker thread of the program's kind overflows its stack).
// Prints the dump id first.
#include "control/breakpadqt.h"
#include "platform/threadsignalstack.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// A real write through a null pointer. The pointer is read at run time, so
// the compiler cannot turn the write into a trap of its own; the
// undefined-behaviour checker of a sanitizer build leaves it alone, so the
// signal is what ends the process.
static int *volatile nowhere = nullptr;

__attribute__((no_sanitize("undefined"), noinline)) static void writeThroughNull()
{
    *nowhere = 1;
}

// Endless recursion that the compiler cannot turn into a loop.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) static int recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    return recurse(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

// Starts as the program's threads do: with a signal stack of its own.
class OverflowingThread : public QThread
{
protected:
    void run() override
    {
        const platform::ThreadSignalStack signalStack;
        std::printf("%d\n", recurse(0));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 64;
    BreakpadQt *hook = BreakpadQt::instance();
    hook->setDumpPath(QString::fromLocal8Bit(argv[1]));
    hook->setReporter(QString::fromLocal8Bit(argv[2]));
    hook->setProductName(QStringLiteral("TavoCloud"));
    hook->setProductVersion(QStringLiteral("1.1.0.45"));
    hook->setServerUrl(QStringLiteral("http://crash.tavo.test:8082"));
    std::printf("%s\n", hook->dumpId().toLatin1().constData());
    std::fflush(stdout);
    if (std::strcmp(argv[3], "abort") == 0)
        std::abort();
    if (std::strcmp(argv[3], "overflow") == 0) {
        OverflowingThread thread;
        thread.start();
        thread.wait();
        return 0;
    }
    writeThroughNull();
    return 0;
}
