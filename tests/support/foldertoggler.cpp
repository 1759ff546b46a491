/*
 * Runs a background thread that creates and removes one empty folder in a loop, counting each
 * successful mkdir. stop sets the atomic flag, joins the thread and removes the folder once more.
 */
#include "support/foldertoggler.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

FolderToggler::FolderToggler(const QString &folder, std::chrono::microseconds present,
                             std::chrono::microseconds absent)
    : folder(QFile::encodeName(folder)), present(present), absent(absent)
{
}

FolderToggler::~FolderToggler()
{
    stop();
}

void FolderToggler::start()
{
    if (worker.joinable())
        return;
    stopping = false;
    worker = std::thread([this] { run(); });
}

void FolderToggler::stop()
{
    stopping = true;
    if (worker.joinable())
        worker.join();
    ::rmdir(folder.constData());
}

void FolderToggler::run()
{
    while (!stopping) {
        // A failed mkdir, for instance with the folder still there, is not counted, but both
        // pauses and the rmdir still happen.
        if (::mkdir(folder.constData(), 0755) == 0)
            ++toggleCount;
        std::this_thread::sleep_for(present);
        ::rmdir(folder.constData());
        std::this_thread::sleep_for(absent);
    }
}
