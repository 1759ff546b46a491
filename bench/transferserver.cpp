// The file servers' stand-in for bench/run: serves one file from disk for
// download as folder "D1", file "F1", and takes uploads at "/file/u/",
// counting their bodies without keeping them. Prints its "127.0.0.1:port"
// on the first line and serves until it is terminated.
//
//     tavo_bench_server FILE

#include "support/transferstandin.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

// Uploads are only counted beyond this; the bench sends gigabytes.
const qint64 kRecordedUploadBytes = 64 * 1024;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2 || !QFileInfo(QString::fromLocal8Bit(argv[1])).isFile()) {
        std::fprintf(stderr, "usage: tavo_bench_server FILE\n");
        return 2;
    }
    const QString path = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();

    TransferStandIn files;
    files.http().setRecordBodyLimit(kRecordedUploadBytes);
    files.addFileFromDisk(QStringLiteral("D1"), QStringLiteral("F1"), QFileInfo(path).fileName(), path,
                          QDateTime::currentDateTime());
    std::printf("%s\n", files.hostAndPort().toLatin1().constData());
    std::fflush(stdout);
    return app.exec();
}
