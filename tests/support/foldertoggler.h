#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

// Makes an empty folder appear and go again, and again, on a thread of its
// own, as a local program racing the sync engine could: mkdir, a pause,
// rmdir (which leaves a folder that someone filled meanwhile), another pause.
//
//     FolderToggler toggler(bench.localPath("nothere"), std::chrono::microseconds(300),
//                           std::chrono::microseconds(50));
//     toggler.start();
//     ... passes ...
//     toggler.stop();                 // the folder is gone when it is empty
//     QVERIFY(toggler.toggles() >= 1000);
class FolderToggler
{
public:
    // present: how long the folder stands; absent: how long it is missing.
    FolderToggler(const QString &folder, std::chrono::microseconds present, std::chrono::microseconds absent);
    ~FolderToggler();
    FolderToggler(const FolderToggler &) = delete;
    FolderToggler &operator=(const FolderToggler &) = delete;

    void start();
    // Ends the loop; an empty folder the toggler left goes.
    void stop();
    // How often the folder was made.
    int toggles() const { return toggleCount; }

private:
    void run();

    const QByteArray folder;
    const std::chrono::microseconds present;
    const std::chrono::microseconds absent;
    std::atomic_bool stopping{false};
    std::atomic_int toggleCount{0};
    std::thread worker;
};
