// The guarded removal against a removal by name, on the same kind of files
// in the same folder, the two taking turns in rounds:
//
//     tavo_bench_step FOLDER [FILES] [ROUNDS]
//
// Each round makes FILES files of 4 KiB in FOLDER/byname and FOLDER/guarded,
// then removes the first set by name (the confined folder's unlinkat) and
// the second with SyncFolderFiles::removeAsDecided on the state a listing
// read (no hash: the files are as decided). It prints the median of the
// rounds' microseconds a file, processor and wall time, for each, and the
// ratios. Exit status 1 when a removal failed.

#include "common/utility.h"
#include "platform/confinedfolder.h"
#include "store/filehasher.h"
#include "sync/localstate.h"
#include "sync/syncfolderfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double nowUs(clockid_t clock)
{
    struct timespec at;
    ::clock_gettime(clock, &at);
    return double(at.tv_sec) * 1e6 + double(at.tv_nsec) / 1e3;
}

bool makeFiles(const QString &folder, int count)
{
    if (!QDir().mkpath(folder))
        return false;
    const QByteArray content(4096, 'x');
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QStringLiteral("/f%1.bin").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavo_bench_step FOLDER [FILES] [ROUNDS]\n");
        return 2;
    }
    const QString root = QDir::cleanPath(QString::fromLocal8Bit(argv[1]));
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    if (!QDir().mkpath(root))
        return 2;
    SyncFolderFiles files(root);
    FileHasher hasher;
    files.hasher = &hasher;
    hasher.files = &files;

    std::vector<double> byNameCpu, byNameWall, guardedCpu, guardedWall;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        const QString byName = root + QStringLiteral("/byname");
        const QString guarded = root + QStringLiteral("/guarded");
        if (!makeFiles(byName, count) || !makeFiles(guarded, count))
            return 2;
        std::vector<LocalState> decided;
        decided.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            decided.push_back(LocalState::of(files, guarded + QStringLiteral("/f%1.bin").arg(i)));
        std::vector<QString> names;
        for (int i = 0; i < count; ++i)
            names.push_back(byName + QStringLiteral("/f%1.bin").arg(i));

        // Turns swap each round: the first of a round meets a warmer cache.
        for (int turn = 0; turn < 2; ++turn) {
            const bool guardedTurn = (turn == 0) == (round % 2 == 1);
            const double cpu = nowUs(CLOCK_PROCESS_CPUTIME_ID);
            const double wall = nowUs(CLOCK_MONOTONIC);
            for (int i = 0; i < count; ++i) {
                const bool done = guardedTurn
                                      ? files.removeAsDecided(decided[size_t(i)]) == SyncFolderFiles::Step::Done
                                      : files.folder().removeFile(names[size_t(i)]);
                ok = ok && done;
            }
            (guardedTurn ? guardedCpu : byNameCpu).push_back((nowUs(CLOCK_PROCESS_CPUTIME_ID) - cpu) / count);
            (guardedTurn ? guardedWall : byNameWall).push_back((nowUs(CLOCK_MONOTONIC) - wall) / count);
        }
    }
    const double nameCpu = median(byNameCpu), nameWall = median(byNameWall);
    const double stepCpu = median(guardedCpu), stepWall = median(guardedWall);
    std::printf("files %d rounds %d\n", count, rounds);
    std::printf("by name:  %.1f us cpu, %.1f us wall a file\n", nameCpu, nameWall);
    std::printf("guarded:  %.1f us cpu, %.1f us wall a file\n", stepCpu, stepWall);
    std::printf("ratio:    %.2f cpu, %.2f wall\n", nameCpu > 0 ? stepCpu / nameCpu : 0, nameWall > 0 ? stepWall / nameWall : 0);
    return ok ? 0 : 1;
}
