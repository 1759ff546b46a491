#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

// Swaps a folder for a symbolic link and back, again and again, on a thread
// of its own, as a local program racing the sync engine could: the folder is
// renamed to "<name>.real", a link to linkTarget takes its name, and after a
// pause the link goes and the folder comes back, followed by another pause.
//
//     FolderFlipper flipper(bench.localPath("A"), canary, std::chrono::microseconds(300));
//     flipper.start();
//     ... passes ...
//     QVERIFY2(flipper.stop(), qPrintable(flipper.problem()));   // the folder is back
//     QVERIFY(flipper.flips() >= 1000);
class FolderFlipper
{
public:
    FolderFlipper(const QString &folder, const QString &linkTarget, std::chrono::microseconds pause);
    ~FolderFlipper();
    FolderFlipper(const FolderFlipper &) = delete;
    FolderFlipper &operator=(const FolderFlipper &) = delete;

    void start();
    // Ends the loop and puts the folder back under its name (a link the
    // flipper made goes first); false when it could not, see problem().
    bool stop();
    // How often the link stood in the folder's place.
    int flips() const { return flipCount; }
    QString problem() const { return lastProblem; }

private:
    void run();
    bool flipOnce();
    bool putBack();

    const QByteArray folder;
    const QByteArray parked;
    const QByteArray target;
    const std::chrono::microseconds pause;
    std::atomic_bool stopping{false};
    std::atomic_int flipCount{0};
    QString lastProblem;
    std::thread worker;
};
