// One transfer through FileSyncMgr, built and run the way the sync engine
// does it, against the stand-in file servers of tavo_bench_server.
//
//     tavo_bench_transfer download HOST:PORT FOLDER SIZE NAME
//     tavo_bench_transfer upload HOST:PORT FILE
//
// The server addresses go into "default.cfg" of $XDG_DATA_HOME first, as a
// deployment sets them. Prints "result=<TransferResult> sha1=<hex>" (the
// digest only for a download); exit status 1 unless the result is
// TransferOk.

#include "common/utility.h"
#include "service/filesyncmgr.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

bool writeServers(const QString &hostAndPort)
{
    QFile file(joinPath(appDataPath(), QStringLiteral("default.cfg")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QString http = QStringLiteral("http://") + hostAndPort;
    const QString lines = QStringLiteral("DownloadServer=%1\nUploadServer=%1\nOpenCounterServerUrl=%2\n")
                              .arg(hostAndPort, http);
    return file.write(lines.toUtf8()) == lines.toUtf8().size();
}

int usage()
{
    std::fprintf(stderr, "usage: tavo_bench_transfer download HOST:PORT FOLDER SIZE NAME\n"
                         "       tavo_bench_transfer upload HOST:PORT FILE\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    const bool download = mode == QLatin1String("download") && args.size() == 5;
    if (!download && !(mode == QLatin1String("upload") && args.size() == 3))
        return usage();
    if (!writeServers(args.at(1))) {
        std::fprintf(stderr, "cannot write default.cfg\n");
        return 1;
    }

    FileSyncMgr transfer;
    int result = 0;
    if (download) {
        result = transfer.download(QFileInfo(args.at(2)).absoluteFilePath(), QStringLiteral("D1"), QStringLiteral("F1"),
                                   args.at(3).toLongLong(), args.at(4));
    } else {
        result = transfer.upload(QFileInfo(args.at(2)).absoluteFilePath(), QStringLiteral("D1"),
                                 QString(), QString(), false);
    }
    std::printf("result=%d sha1=%s\n", result, transfer.sha1.toHex().constData());
    return result == TransferOk ? 0 : 1;
}
