// Hashes the files named on the command line the way the client does and
// prints "<hex>  <path>" for each, as sha1sum does, so that bench/run can
// check the digests as well as time them.
//
//     tavo_bench_hash hasher FILE...     FileHasher as the sync engine calls it
//     tavo_bench_hash filesha1 FILE...   fileSha1
//
// Exit status 1 when a file gives no digest.

#include "common/utility.h"
#include "store/filehasher.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>

namespace {

// The engine hashes whole files and shares its thread every fifth read.
const qint64 kEngineLength = -1;
const qint64 kEngineYieldEvery = 5;

int usage()
{
    std::fprintf(stderr, "usage: tavo_bench_hash hasher|filesha1 FILE...\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);   // FileHasher runs the thread's events
    if (argc < 3)
        return usage();
    const bool useHasher = std::strcmp(argv[1], "hasher") == 0;
    if (!useHasher && std::strcmp(argv[1], "filesha1") != 0)
        return usage();

    FileHasher hasher;
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        const QByteArray digest = useHasher ? hasher.sha1(path, kEngineLength, kEngineYieldEvery)
                                            : fileSha1(path);
        if (digest.isEmpty()) {
            std::fprintf(stderr, "no digest: %s\n", argv[i]);
            status = 1;
            continue;
        }
        std::printf("%s  %s\n", digest.toHex().constData(), argv[i]);
    }
    return status;
}
