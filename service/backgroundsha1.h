#pragma once

#include <QByteArray>

#include <condition_variable>
#include <mutex>
#include <thread>

class Sha1Digest;

// Feeds the pieces of a long stream into a Sha1Digest on a thread of its
// own, so that the caller's thread only fills them and writes them out (a
// download writes one piece while the ones before it are hashed). The pieces
// live in a small ring of buffers that are used again and again, which keeps
// them in the processor's cache and the memory bounded.
//
//     char *piece = hash.nextBuffer();       // waits while every buffer is busy
//     const qint64 got = fill(piece, BackgroundSha1::kPieceBytes);
//     hash.submit(got);                      // the piece stays readable until the next nextBuffer()
//     ...
//     hash.finish();                         // every piece hashed, the thread gone
//
// The digest belongs to the worker from the first submit() until finish();
// only then may the caller touch it again. The destructor finishes too.
class BackgroundSha1
{
public:
    static constexpr qint64 kPieceBytes = 256 * 1024;
    static constexpr int kBuffers = 4;

    explicit BackgroundSha1(Sha1Digest &digest);
    ~BackgroundSha1();
    BackgroundSha1(const BackgroundSha1 &) = delete;
    BackgroundSha1 &operator=(const BackgroundSha1 &) = delete;

    char *nextBuffer();
    void submit(qint64 size);
    void finish();

private:
    void run();

    Sha1Digest &digest;
    QByteArray buffers[kBuffers];
    qint64 sizes[kBuffers] = {};
    int filling = 0;       // the buffer nextBuffer() handed out
    int hashing = 0;       // the next buffer the worker takes
    int queued = 0;        // submitted, not hashed yet
    bool ending = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread worker;
};
