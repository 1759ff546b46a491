#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>

#include "platform/fileaccess.h"

// The body of an upload, read from the local file while the request is sent.
// The network layer pulls from it on the sender's thread whenever the socket
// wants more, so a pause of the sender's event loop does not slow an upload;
// hold() does: while held the device gives no bytes (without claiming its
// end), and release() tells the network layer to pull again. bodyRead()
// tells the sender how far the body has been handed over, as often as the
// network layer pulls, which its own progress signal is not (Qt sends that
// at most every 100 ms, time enough for a whole file on a fast line).
//
// Random access, with the file's size, so the network layer neither copies
// the body into memory first nor needs a chunked request. The network layer
// asks for small pieces (16 KiB); the file is read in large ones (1 MiB),
// kept here until they are handed over, so a large upload costs few reads.
// A body held after each read (a limited upload) reads only what it hands
// over. The size is the one the request announced: a file that grows
// meanwhile is sent up to it, and one that shrinks fails the read (past the
// piece already read), which ends the request with an error instead of
// leaving the server waiting for bytes that never come.
class UploadBodyDevice : public QIODevice
{
    Q_OBJECT
public:
    explicit UploadBodyDevice(const QString &path, QObject *parent = nullptr,
                              const platform::FileAccess &files = platform::FileAccess::plain());
    ~UploadBodyDevice() override;

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;

    void hold();
    void release();
    bool isHeld() const { return held; }
    // Holds after every piece, so that a limited sender can look at each
    // bodyRead() before the next piece goes; the sender releases.
    void setHoldAfterEachRead(bool on) { holdAfterEachRead = on; }

Q_SIGNALS:
    // Emitted from inside the network layer's pull: connect it queued.
    void bodyRead(qint64 position);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    static constexpr qint64 kFileReadBytes = 1024 * 1024;

    const QString path;
    const platform::FileAccess &files;
    QFile file;
    qint64 announcedSize = 0;
    qint64 handedOver = 0;     // the body's bytes handed to the network layer
    QByteArray readAhead;      // read from the file, not yet handed over
    qint64 readAheadUsed = 0;  // of readAhead
    bool held = false;
    bool holdAfterEachRead = false;
};
