#include "service/backgroundsha1.h"

#include "store/filehasher.h"
#include "platform/threadsignalstack.h"

BackgroundSha1::BackgroundSha1(Sha1Digest &digest)
    : digest(digest)
{
    for (QByteArray &buffer : buffers)
        buffer.resize(kPieceBytes);
}

BackgroundSha1::~BackgroundSha1()
{
    finish();
}

// The buffer after the last one submitted, once the worker is done with it.
char *BackgroundSha1::nextBuffer()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return queued < kBuffers; });
    return buffers[filling].data();
}

void BackgroundSha1::submit(qint64 size)
{
    if (size <= 0)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (!worker.joinable()) {
        ending = false;
        worker = std::thread(&BackgroundSha1::run, this);
    }
    sizes[filling] = qMin(size, kPieceBytes);
    filling = (filling + 1) % kBuffers;
    ++queued;
    changed.notify_all();
}

void BackgroundSha1::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!worker.joinable())
            return;
        ending = true;
        changed.notify_all();
    }
    worker.join();
}

// The pieces are hashed in the order they were submitted, outside the lock;
// every submitted piece is hashed before an ending is honoured.
void BackgroundSha1::run()
{
    const platform::ThreadSignalStack signalStack;   // the crash handler runs on it
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return queued > 0 || ending; });
        if (queued == 0)
            return;
        const int index = hashing;
        lock.unlock();
        digest.addData(buffers[index].constData(), sizes[index]);
        lock.lock();
        hashing = (hashing + 1) % kBuffers;
        --queued;
        changed.notify_all();
    }
}
