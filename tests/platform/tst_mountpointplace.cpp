#include "platform/mountpointplace.h"
#include "support/fileprivileges.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// A mount point's place and the search for it after a rename or move: the
// folder is the one recorded only by its inode and birth time (a folder made
// later with the freed number is not), only while bare and empty, and the
// search reaches every folder of its disk holding a descriptor per level,
// not per folder listed.
class TestMountPointPlace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void searchFindsOnlyThePlace_data();
    void searchFindsOnlyThePlace();
    void searchFromAnotherDiskIsNotWhole();
    void searchPassesByFoldersItMayNotOpen_data();
    void searchPassesByFoldersItMayNotOpen();
};

namespace {

int openFolder(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

platform::FolderIdentity placeAt(const QString &path)
{
    const int parent = openFolder(path.section(QLatin1Char('/'), 0, -2));
    const platform::FolderIdentity place = platform::placeOfFolder(parent, QFile::encodeName(path.section(QLatin1Char('/'), -1)));
    ::close(parent);
    return place;
}

} // namespace

void TestMountPointPlace::searchFindsOnlyThePlace_data()
{
    // after: what is done to the recorded folder "top/NAS" before the
    // search: moved below the folder of crowd folders that the listing
    // names last, removed and a new folder made (getting the freed inode
    // number on ext4), or a file put in it; known: the place's birth time
    // is kept, else only the time it stood by; found: where the search
    // finds it, empty for nowhere.
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("crowd");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("found");
    QTest::newRow("moved below a folder of 1,100 folders") << "moved" << 1100 << true << "Many/*/NAS";
    QTest::newRow("moved below a folder of 200 folders (control)") << "moved" << 200 << true << "Many/*/NAS";
    QTest::newRow("moved, only the time it stood by kept") << "moved" << 10 << false << "Many/*/NAS";
    QTest::newRow("removed, a new folder made") << "remade" << 0 << true << "";
    QTest::newRow("removed, a new folder made, only the time it stood by kept") << "remade" << 0 << false << "";
    QTest::newRow("removed, a new folder with a file made") << "remade with a file" << 0 << false << "";
    QTest::newRow("a file put in it") << "filled" << 0 << true << "";
}

void TestMountPointPlace::searchFindsOnlyThePlace()
{
    QFETCH(QString, after);
    QFETCH(int, crowd);
    QFETCH(bool, known);
    QFETCH(QString, found);

    const QString top = TestEnvironment::instance()->makeFolder(QStringLiteral("place-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(','), QLatin1Char('_')));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/NAS")));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/Many")));
    platform::FolderIdentity place = placeAt(top + QStringLiteral("/NAS"));
    QVERIFY(place.isValid());
    // Never before the folder's birth: file times lag the real clock by up
    // to a tick, and a time cut to milliseconds could fall before them.
    const qint64 stoodBy = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    if (!known)
        place.bornNs = 0;
    QTest::qWait(20);   // a folder made from now on is born after stoodBy

    QString last;
    for (int i = 0; i < crowd; ++i)
        QVERIFY(QDir().mkpath(top + QStringLiteral("/Many/d%1").arg(i, 4, 10, QLatin1Char('0'))));
    QDirIterator listing(top + QStringLiteral("/Many"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (listing.hasNext()) {
        listing.next();
        last = listing.fileName();
    }
    found.replace(QLatin1Char('*'), last);
    if (after == QLatin1String("moved")) {
        QVERIFY(QDir().rename(top + QStringLiteral("/NAS"), top + QLatin1Char('/') + found));
    } else if (after.startsWith(QLatin1String("remade"))) {
        QVERIFY(QDir().rmdir(top + QStringLiteral("/NAS")));
        QVERIFY(QDir().mkpath(top + QStringLiteral("/New")));
        if (after.endsWith(QLatin1String("file"))) {
            QFile file(top + QStringLiteral("/New/mine.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    } else {
        QFile file(top + QStringLiteral("/NAS/mine.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // As on a desktop: 1,024 descriptors at most.
    struct rlimit before {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &before) == 0);
    struct rlimit lowered = before;
    lowered.rlim_cur = std::min<rlim_t>(1024, before.rlim_max);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);
    const int fd = openFolder(top);
    const platform::PlacedFolderSearch search = platform::findFolderPlaced(fd, place, stoodBy);
    ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &before);
    QCOMPARE(QString::fromUtf8(search.path), found);
    QVERIFY2(search.complete, "the search did not look everywhere");
}

// The place lies on another disk than the folder searched: a folder not
// found there says nothing of it.
void TestMountPointPlace::searchFromAnotherDiskIsNotWhole()
{
    const QString top = TestEnvironment::instance()->makeFolder(QStringLiteral("place-elsewhere"));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/NAS")));
    platform::FolderIdentity place = placeAt(top + QStringLiteral("/NAS"));
    QVERIFY(place.isValid());
    place.device += 1;
    const int fd = openFolder(top);
    const platform::PlacedFolderSearch search = platform::findFolderPlaced(fd, place, 0);
    ::close(fd);
    QVERIFY(search.path.isEmpty());
    QVERIFY(!search.complete);
}

void TestMountPointPlace::searchPassesByFoldersItMayNotOpen_data()
{
    // closed: folders beside the place that this user may not open (another
    // user's, mode 0700); into: where the place is moved before the search
    // (empty: removed); stood: when the place was last seen standing, "after"
    // the folders were closed, "before" it, or "not known"; found: where the
    // search finds it; complete: whether the search looked everywhere it
    // had to; unopened: the closed folders that may hold the place.
    QTest::addColumn<QStringList>("closed");
    QTest::addColumn<QString>("into");
    QTest::addColumn<QString>("stood");
    QTest::addColumn<QString>("found");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QStringList>("unopened");
    const QStringList theirs{QStringLiteral("Theirs")};
    const QStringList deep{QStringLiteral("Shared/deep/Theirs")};
    QTest::newRow("removed beside another user's folder") << theirs << "" << "after" << "" << true << QStringList();
    QTest::newRow("removed, a lost+found and a folder deep below")
        << QStringList{"lost+found", "Shared/deep/Theirs"} << "" << "after" << "" << true << QStringList();
    QTest::newRow("moved beside another user's folder (control)")
        << theirs << "Mine/NAS" << "after" << "Mine/NAS" << true << QStringList();
    QTest::newRow("moved into a folder it may open (control)")
        << QStringList{} << "Open/NAS" << "after" << "Open/NAS" << true << QStringList();
    QTest::newRow("moved into another user's folder") << theirs << "Theirs/NAS" << "after" << "" << false << theirs;
    QTest::newRow("moved into another user's folder deep below")
        << deep << "Shared/deep/Theirs/NAS" << "after" << "" << false << deep;
    QTest::newRow("removed beside another user's folder closed since it stood")
        << theirs << "" << "before" << "" << false << theirs;
    QTest::newRow("removed beside another user's folder, when it stood not known")
        << theirs << "" << "not known" << "" << false << theirs;
}

// A folder the user may not open is passed by only where it cannot have
// taken the place: one unchanged since the place stood (a move into a
// folder changes it). One changed since, or any where that moment is not
// known, may hold it (moved there with root's rights): the search says
// which, and that it did not look everywhere.
void TestMountPointPlace::searchPassesByFoldersItMayNotOpen()
{
    QFETCH(QStringList, closed);
    QFETCH(QString, into);
    QFETCH(QString, stood);
    QFETCH(QString, found);
    QFETCH(bool, complete);
    QFETCH(QStringList, unopened);

    const QString top = TestEnvironment::instance()->makeFolder(
        QStringLiteral("closed-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(','), QLatin1Char('_')));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/NAS")));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/Mine")));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/Open")));
    const platform::FolderIdentity place = placeAt(top + QStringLiteral("/NAS"));
    QVERIFY(place.isValid());
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    qint64 stoodBy = stood == QLatin1String("before") ? now() : 0;
    for (const QString &folder : closed) {
        const QByteArray path = QFile::encodeName(top + QLatin1Char('/') + folder);
        QVERIFY(QDir().mkpath(QString::fromUtf8(path)));
        QVERIFY(::chown(path.constData(), 4242, 4242) == 0 && ::chmod(path.constData(), 0700) == 0);
    }
    if (stood == QLatin1String("after")) {
        QTest::qWait(100);   // file times lag the clock by a tick at most
        stoodBy = now();
    }
    if (into.isEmpty())
        QVERIFY(QDir().rmdir(top + QStringLiteral("/NAS")));
    else
        QVERIFY(QDir().rename(top + QStringLiteral("/NAS"), top + QLatin1Char('/') + into));

    platform::PlacedFolderSearch search;
    {
        FileModesEnforced enforced;
        if (!enforced.isActive())
            QSKIP("file modes cannot be enforced on this thread");
        const int fd = openFolder(top);
        search = platform::findFolderPlaced(fd, place, stoodBy);
        ::close(fd);
    }
    QCOMPARE(QString::fromUtf8(search.path), found);
    QCOMPARE(search.complete, complete);
    if (!found.isEmpty())
        return;   // the search ends where it finds the place
    const auto sorted = [](const QList<QByteArray> &names) {
        QStringList list;
        for (const QByteArray &name : names)
            list.append(QString::fromUtf8(name));
        list.sort();
        return list;
    };
    QStringList passedBy = closed;
    for (const QString &folder : unopened)
        passedBy.removeAll(folder);
    passedBy.sort();
    unopened.sort();
    QCOMPARE(sorted(search.passedBy), passedBy);
    QCOMPARE(sorted(search.unopened), unopened);
}

TAVO_TEST_MAIN(TestMountPointPlace)
#include "tst_mountpointplace.moc"
