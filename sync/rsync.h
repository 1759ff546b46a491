#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QIODevice;

// Block-level differences between two versions of a file: a signature of the
// old version (weak checksum and SHA-1 of every 1024-byte block), a delta of
// the new version against it (copy-block and literal commands) and a patch
// that rebuilds the new version from the old file, checks its SHA-1 and puts
// it in the old file's place. Each stage keeps its result in memory ("in
// stream") or writes a file ("in file"). The byte formats are shared with the
// service's servers and must not change.
//
// Every operation but the two checksums returns a result code: Success, or one
// of the codes from 4096 up, which share their numbering with the transfer
// codes of the cloud service client. One object is used by one thread at a
// time; every operation resets what it produces, so an object can be reused.
class RSync : public QObject
{
    Q_OBJECT
public:
    enum Result {
        Success = 1,
        BadSignatureMagic = 4096,
        BadDeltaMagic = 4097,
        BadSignatureVersion = 4098,
        EmptySignature = 4099,
        BadSignatureSize = 4100,
        CannotReadInput = 4101,
        SeekFailed = 4102,
        BufferNotSaved = 4104,
        InputTooLarge = 4105,
        NoSignatureBuffer = 4113,
        EmptyDelta = 4115,
        BadDeltaSize = 4116,   // also every malformed delta body
        BadDeltaVersion = 4117,
        CannotWriteOutput = 4118,
        ShortWrite = 4119,
        ShortBlock = 4120,
        NoFreeSpace = 4152,
        Sha1Mismatch = 4153,
        MoveFailed = 4160,
    };

    static constexpr int kBlockSize = 1024;
    static constexpr qint64 kLargestInput = 2097152000;     // 2000 MiB
    static constexpr qint64 kFreeSpaceMargin = 524288000;   // 500 MiB
    static constexpr int kLargestLiteral = 4194303;         // 22 bits
    static constexpr int kSignatureHeaderSize = 7;
    static constexpr int kSignatureRecordSize = 24;
    static constexpr int kDeltaHeaderSize = 11;
    static constexpr int kCommandSize = 3;

    // Asked before output is written: true when bytes are free on the volume
    // of path. hasFreeSpace unless a test installs its own.
    using FreeSpaceCheck = std::function<bool(const QString &path, qint64 bytes)>;
    // Moves a file without replacing an existing target. QFile::rename unless
    // a test installs its own.
    using FileMover = std::function<bool(const QString &from, const QString &to)>;

    explicit RSync(QObject *parent = nullptr);
    ~RSync() override;

    static quint32 WeakChecksum(const QByteArray &block);
    static quint32 WeakChecksum(const char *data, qint64 size);
    // a and b are the low and high halves of the previous checksum of a full
    // 1024-byte window; dropped leaves it at the front, added joins at the end.
    static quint32 RollChecksum(quint32 a, quint32 b, char dropped, char added);

    int MakeSignatureInStream(const QString &path);
    // Appends ".sig" to name; writes folder + "/" + name.
    int MakeSignatureInFile(const QString &sourcePath, QString &name, const QString &folder);
    int ReadSignatureInStream();
    int ReadSignatureInFile();

    int MakeDeltaInStream(const QString &newPath);
    // Writes folder + "/" + (the signature file's name) + ".delta".
    int MakeDeltaInFile(const QString &newPath, const QString &signaturePath, const QString &folder);

    // expectedSha1 is lower-case hex. The patched file replaces oldPath only
    // when its SHA-1 matches; the old file is parked in folder meanwhile.
    int MakePatchInStream(const QString &oldPath, const QString &name, const QString &folder,
                          const QString &expectedSha1);
    int MakePatchInFile(const QString &oldPath, const QString &deltaPath, const QString &folder,
                        const QString &expectedSha1);

    int SaveSignature();
    int SaveDelta();

    // A literal longer than kLargestLiteral becomes several literal commands
    // (literalCommandCount tells how many), since the length field has 22 bits.
    int AppendCopyCommand(quint32 blockIndex);
    int AppendLiteralCommand(const QByteArray &bytes);
    static int WriteCopyCommand(quint32 blockIndex, QIODevice *device);
    static int WriteLiteralCommand(const QByteArray &bytes, QIODevice *device);
    static int literalCommandCount(qint64 length);

    QString sourcePath() const { return m_sourcePath; }
    QString signaturePath() const { return m_signaturePath; }
    QString newFilePath() const { return m_newFilePath; }
    QString oldFilePath() const { return m_oldFilePath; }
    QString patchPath() const { return m_patchPath; }
    QString deltaPath() const { return m_deltaPath; }
    QByteArray signatureBuffer() const { return m_signature; }
    void setSignatureBuffer(const QByteArray &signature) { m_signature = signature; }
    QByteArray deltaBuffer() const { return m_delta; }
    void setDeltaBuffer(const QByteArray &delta) { m_delta = delta; }
    QByteArray resultSha1() const { return m_resultSha1; }
    QHash<QByteArray, int> blockIndexBySha1() const { return m_blockIndexBySha1; }
    QHash<quint32, QByteArray> sha1ByWeakChecksum() const { return m_sha1ByWeakChecksum; }

    void setFreeSpaceCheck(FreeSpaceCheck check);
    void setFileMover(FileMover mover);

Q_SIGNALS:
    void CompleteSignatureInStream(QByteArray arrSignature);
    void CompleteSignatureInFile(QString strPath);
    void CompleteDeltaInStream(QByteArray arrSignature);
    void CompleteDeltaInFile(QString strPath);
    void CompletePatchInStream(QByteArray arrPatch);
    void CompletePatchInFile(QString strPath);
    void RSyncFail(long errorCode);
    void Log(QString strLog);

private:
    class CommandSink;
    class BufferSink;
    class FileSink;

    int readSignature(QIODevice &device, qint64 size);
    int makeDelta(const QString &newPath, CommandSink &sink, quint32 &count);
    int findBlock(const char *window, quint32 checksum) const;
    int makePatch(QIODevice &delta, qint64 deltaSize, const QString &folder,
                  const QString &expectedSha1);
    int applyCommands(QIODevice &delta, quint32 count, qint64 bodyLength, QIODevice &oldFile,
                      QIODevice &output);
    int moveIntoPlace(const QString &folder);

    QString m_sourcePath;
    QString m_signaturePath;
    QString m_newFilePath;
    QString m_oldFilePath;
    QString m_patchPath;
    QString m_deltaPath;
    QByteArray m_signature;
    QByteArray m_delta;
    QHash<QByteArray, int> m_blockIndexBySha1;
    QHash<quint32, QByteArray> m_sha1ByWeakChecksum;
    QByteArray m_resultSha1;
    FreeSpaceCheck m_freeSpaceCheck;
    FileMover m_fileMover;
};
