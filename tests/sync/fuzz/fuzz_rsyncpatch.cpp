// Feeds arbitrary bytes to RSync's patcher as a delta, against a small old
// file of three whole blocks and a partial one. Any input must end in a
// result code without reading past the delta or the old file; a delta the
// patcher accepts must, with its own SHA-1, replace the old file with exactly
// the bytes the patch wrote; every other input must leave the old file alone.

#include "sync/rsync.h"
#include "common/utility.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QByteArray oldContent()
{
    QByteArray bytes(3 * RSync::kBlockSize + 100, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + (i >> 10) * 17) & 0xFF);
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

[[noreturn]] void fail(const char *what, int code)
{
    std::fprintf(stderr, "fuzz_rsyncpatch: %s (code %d)\n", what, code);
    std::abort();
}

struct Fixture
{
    QTemporaryDir dir;
    const QByteArray old = oldContent();
    const QString oldPath = dir.path() + QStringLiteral("/old.bin");
    const QString work = dir.path() + QStringLiteral("/work");
    const QString deltaPath = work + QStringLiteral("/in.delta");

    Fixture()
    {
        if (!dir.isValid() || !QDir().mkpath(work))
            fail("no temporary folder", 0);
        restoreOld();
    }

    void restoreOld() const
    {
        QFile file(oldPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(old) != old.size())
            fail("cannot write the old file", 0);
    }
};

Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The patcher logs every SHA-1 mismatch; millions of lines slow the run.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Fixture &f = fixture();
    const QByteArray delta(reinterpret_cast<const char *>(data), qsizetype(size));
    // Odd sizes go through a delta file, even ones through the delta buffer;
    // both name their output work/in.delta.patch.
    const bool fromFile = size % 2 == 1;
    if (fromFile) {
        QFile file(f.deltaPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(delta) != delta.size())
            fail("cannot write the delta file", 0);
    }
    RSync rsync;
    rsync.setDeltaBuffer(delta);
    const auto patch = [&](const QString &sha1) {
        return fromFile ? rsync.MakePatchInFile(f.oldPath, f.deltaPath, f.work, sha1)
                        : rsync.MakePatchInStream(f.oldPath, QStringLiteral("in.delta"), f.work, sha1);
    };

    // No SHA-1 text matches an empty one, so the old file must stay.
    const int code = patch(QString());
    if (code == RSync::Success)
        fail("an empty SHA-1 was accepted", code);
    if (readAll(f.oldPath) != f.old)
        fail("a refused patch changed the old file", code);
    if (code != RSync::Sha1Mismatch)
        return 0;

    const QByteArray patched = readAll(rsync.patchPath());
    if (rsync.resultSha1() != fileSha1(rsync.patchPath()))
        fail("the result SHA-1 is not the patched file's", code);
    const int accepted = patch(QString::fromLatin1(rsync.resultSha1().toHex()));
    if (accepted != RSync::Success)
        fail("the patch's own SHA-1 was refused", accepted);
    if (readAll(f.oldPath) != patched)
        fail("the old file's place holds other bytes than the patch", accepted);
    if (QFile::exists(f.work + QStringLiteral("/old.bin")))
        fail("the old file was left in the work folder", accepted);
    f.restoreOld();
    return 0;
}
