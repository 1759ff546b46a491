#include "support/innerdrive.h"
#include "support/testenvironment.h"
#include "store/configstore.h"
#include "store/registeredmounts.h"
#include "sync/localpresence.h"
#include "sync/syncfolderfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>

// The judge of whether a missing entry may be taken as deleted: one row for
// each case it tells apart. The drives inside are recorded with identities
// no folder here has, so each recorded folder that stands is a drive that
// is not mounted (its parent's file system shows), as after an unplug.
class TestLocalPresence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ownNamespace = enterOwnMountNamespace(); }
    void judge_data();
    void judge();
    void recordFollowsItsFolder_data();
    void recordFollowsItsFolder();
    void coveredUntilTheMountGoes_data();
    void coveredUntilTheMountGoes();
    void mountedDuringThePass_data();
    void mountedDuringThePass();

private:
    bool ownNamespace = false;
};

Q_DECLARE_METATYPE(LocalPresence::Answer)
Q_DECLARE_METATYPE(LocalPresence::Reason)

namespace {

QStringList listed(const QString &text)
{
    QStringList items = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString &item : items)
        item = item.trimmed();
    return items;
}

// A sync folder with the given folders and drives recorded at the given
// places (none of them mounted), checked as a pass start checks them.
struct Folder
{
    QTemporaryDir dir;
    QString root = QDir::cleanPath(dir.path());
    SyncFolderFiles files{root};
    LocalPresence presence{root, files};

    bool make(const QString &folders, const QString &drives)
    {
        for (const QString &folder : listed(folders)) {
            if (!QDir().mkpath(root + QLatin1Char('/') + folder))
                return false;
        }
        QList<RegisteredMounts::Mount> mounts;
        quint64 inode = 1000;
        for (const QString &drive : listed(drives)) {
            RegisteredMounts::Mount mount;
            mount.folder = drive;
            mount.identity.fileSystem = 77;
            mount.identity.device = 77;
            mount.identity.inode = ++inode;
            mount.identity.marker = QByteArray("absent-drive-") + QByteArray::number(inode);
            // Its mount point's place, as recorded with the drive: the
            // folder standing there, else one gone from the sync folder's
            // disk (inode 1 names no folder).
            struct stat info {};
            if (::stat(QFile::encodeName(path(drive)).constData(), &info) == 0
                || ::stat(QFile::encodeName(root).constData(), &info) == 0) {
                mount.place.device = info.st_dev;
                mount.place.inode = QFileInfo::exists(path(drive)) ? info.st_ino : 1;
                mount.placeStoodByNs = (QDateTime::currentMSecsSinceEpoch() + 1) * 1000000;   // not before the folder was made
            }
            mounts.append(mount);
        }
        if (!RegisteredMounts::record(root, mounts))
            return false;
        presence.checkDrives(files, QString());
        return true;
    }
    QString path(const QString &relPath) const { return relPath.isNull() ? QString() : root + QLatin1Char('/') + relPath; }
};

// A folder beside the sync folder bound at a folder inside it while this
// lives.
struct Bound
{
    QTemporaryDir source;
    QByteArray point;
    bool mounted = false;

    bool mount(const QString &at)
    {
        point = QFile::encodeName(at);
        mounted = source.isValid() && QDir().mkpath(at)
                  && ::mount(QFile::encodeName(source.path()).constData(), point.constData(), nullptr, MS_BIND, nullptr) == 0;
        return mounted;
    }
    ~Bound()
    {
        if (mounted)
            ::umount2(point.constData(), MNT_DETACH);
    }
};

} // namespace

void TestLocalPresence::judge_data()
{
    // folders: what stands in the sync folder; drives: the drives recorded
    // inside it, none mounted; path: what is asked about; kept: the records
    // left after the pass start's check; waits, onDrive: whether what the
    // server did at that item path waits for an absent drive (at, below or
    // above one), and whether the path lies on one (at or below), where the
    // engine gets no local path to act at.
    QTest::addColumn<QString>("folders");
    QTest::addColumn<QString>("drives");
    QTest::addColumn<QString>("path");
    QTest::addColumn<LocalPresence::Answer>("answer");
    QTest::addColumn<LocalPresence::Reason>("reason");
    QTest::addColumn<int>("kept");
    QTest::addColumn<bool>("waits");
    QTest::addColumn<bool>("onDrive");

    using A = LocalPresence::Answer;
    using R = LocalPresence::Reason;
    QTest::newRow("a folder that stands") << "D" << "" << "D" << A::Present << R::None << 0 << false << false;
    QTest::newRow("a missing entry") << "D" << "" << "D/a.txt" << A::Gone << R::None << 0 << false << false;
    QTest::newRow("a missing entry below a missing folder")
        << "" << "" << "D/E/a.txt" << A::Gone << R::None << 0 << false << false;
    QTest::newRow("no local path") << "" << "" << QString() << A::Unknown << R::Refused << 0 << false << false;
    QTest::newRow("the mount point of an absent drive")
        << "NAS" << "NAS" << "NAS" << A::Unknown << R::DriveAbsent << 1 << true << true;
    QTest::newRow("a file on an absent drive")
        << "NAS" << "NAS" << "NAS/a.txt" << A::Unknown << R::DriveAbsent << 1 << true << true;
    QTest::newRow("a folder beside an absent drive")
        << "NAS" << "NAS" << "Other" << A::Gone << R::None << 1 << false << false;
    QTest::newRow("a name that only begins like an absent drive")
        << "NAS" << "NAS" << "NASA" << A::Gone << R::None << 1 << false << false;
    // The inner drive's mount point is a folder of the outer drive: with
    // the outer one away it is missing, and the record stays.
    QTest::newRow("a file on a drive below an absent drive")
        << "NAS" << "NAS; NAS/inner" << "NAS/inner/b.txt" << A::Unknown << R::DriveAbsent << 2 << true << true;
    QTest::newRow("the folder holding an absent drive moved away")
        << "" << "P/NAS" << "P" << A::Unknown << R::HoldsAbsentDrive << 1 << true << false;
    QTest::newRow("a file on a drive whose folder moved away")
        << "" << "P/NAS" << "P/NAS/a.txt" << A::Unknown << R::DriveAbsent << 1 << true << true;
    QTest::newRow("a file beside the folder on the way to an absent drive")
        << "P/NAS" << "P/NAS" << "P/a.txt" << A::Gone << R::None << 1 << false << false;
    // Removed by the user while the folder above stands: as any folder.
    QTest::newRow("a mount point removed below a folder that stands")
        << "P" << "P/NAS" << "P/NAS" << A::Gone << R::None << 0 << false << false;
    QTest::newRow("a mount point removed at the top")
        << "" << "NAS" << "NAS" << A::Gone << R::None << 0 << false << false;
}

void TestLocalPresence::judge()
{
    QFETCH(QString, folders);
    QFETCH(QString, drives);
    QFETCH(QString, path);
    QFETCH(LocalPresence::Answer, answer);
    QFETCH(LocalPresence::Reason, reason);
    QFETCH(int, kept);
    QFETCH(bool, waits);
    QFETCH(bool, onDrive);

    Folder folder;
    QVERIFY(folder.dir.isValid());
    QVERIFY(folder.make(folders, drives));
    LocalPresence::Reason why = LocalPresence::Reason::None;
    QCOMPARE(folder.presence.of(folder.path(path), &why), answer);
    QCOMPARE(why, reason);
    QCOMPARE(RegisteredMounts::recorded(folder.root).size(), kept);
    const QString itemPath = QLatin1Char('/') + path;
    QCOMPARE(folder.presence.serverChangeWaitsForDrive(itemPath), waits);
    QCOMPARE(folder.presence.onAbsentDrive(itemPath), onDrive);
    if (!path.isNull())
        QCOMPARE(folder.presence.reachable(folder.path(path)).isEmpty(), onDrive);
}

void TestLocalPresence::recordFollowsItsFolder_data()
{
    // drive: recorded at a place that stands, not mounted; from, to: the
    // folder the engine moves (item paths); expected: where the drive is
    // expected afterwards.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("expected");

    QTest::newRow("the folder above it renamed") << "P/NAS" << "/P" << "/P2" << "P2/NAS";
    QTest::newRow("the folder above it moved into another") << "P/NAS" << "/P" << "/Q/P" << "Q/P/NAS";
    QTest::newRow("a folder two levels above it moved") << "A/B/NAS" << "/A" << "/C" << "C/B/NAS";
    QTest::newRow("its own folder renamed") << "P/NAS" << "/P/NAS" << "/P/Disk" << "P/Disk";
    QTest::newRow("a folder of a name it begins with") << "P/NAS" << "/P/NA" << "/P/X" << "P/NAS";
    QTest::newRow("a folder below it") << "P/NAS" << "/P/NAS/sub" << "/P/NAS/other" << "P/NAS";
}

void TestLocalPresence::recordFollowsItsFolder()
{
    QFETCH(QString, drive);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, expected);

    Folder folder;
    QVERIFY(folder.dir.isValid());
    QVERIFY(folder.make(drive, drive));
    QCOMPARE(folder.presence.absentNow().all(), QStringList{folder.path(drive)});

    folder.presence.followFolderMove(from, to);
    const QList<RegisteredMounts::Mount> recorded = RegisteredMounts::recorded(folder.root);
    QCOMPARE(recorded.size(), 1);
    QCOMPARE(recorded.first().folder, expected);
    // Absent at the new place for the rest of the pass, and there only.
    QCOMPARE(folder.presence.absentNow().all(), QStringList{folder.path(expected)});
    QVERIFY(folder.presence.reachable(folder.path(expected) + QStringLiteral("/a.txt")).isEmpty());
    const QString oldPlace = folder.path(drive) + QStringLiteral("/a.txt");
    if (expected != drive)
        QCOMPARE(folder.presence.reachable(oldPlace), oldPlace);
    QVERIFY(folder.presence.serverChangeWaitsForDrive(QLatin1Char('/') + expected));
}

void TestLocalPresence::coveredUntilTheMountGoes_data()
{
    // stored: the covered folder's line as kept ("%1" stands for a drive's
    // identity: none mounted has it); folders: what stands; mounted: a
    // folder bound at M; covered: M counts as covered in the pass; back:
    // the pass's check tells that a folder is covered no more.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("folders");
    QTest::addColumn<bool>("mounted");
    QTest::addColumn<bool>("covered");
    QTest::addColumn<bool>("back");

    const QString kept = QStringLiteral("M row-m 77:77:5:0:0:other-drive");
    QTest::newRow("still mounted, whatever drive it is") << kept << "M" << true << true << false;
    QTest::newRow("an earlier version's line, still mounted") << "M" << "M" << true << true << false;
    QTest::newRow("the mount went") << kept << "M" << false << false << true;
    QTest::newRow("an earlier version's line, the mount went") << "M" << "M" << false << false << true;
    QTest::newRow("its place missing, its drive mounted nowhere") << "P/M row-m 77:77:5:0:0:other-drive" << ""
                                                                  << false << false << true;
}

// A covered folder's state is kept, not decided anew from what the drive
// holds: it ends only when the folder is no mount point any more.
void TestLocalPresence::coveredUntilTheMountGoes()
{
    QFETCH(QString, stored);
    QFETCH(QString, folders);
    QFETCH(bool, mounted);
    QFETCH(bool, covered);
    QFETCH(bool, back);

    Folder folder;
    QVERIFY(folder.dir.isValid());
    for (const QString &made : listed(folders))
        QVERIFY(QDir().mkpath(folder.path(made)));
    Bound drive;
    if (mounted && !drive.mount(folder.path(QStringLiteral("M"))))
        QSKIP("no bind mount here");
    ConfigStore::instance()->setValue(QStringLiteral("SyncFolderCoveredByMounts"), folder.root + QLatin1Char('\n') + stored);
    QCOMPARE(folder.presence.checkDrives(folder.files, QString()), back);
    QCOMPARE(folder.presence.absentNow().at(folder.path(QStringLiteral("M/a.txt"))), covered);
    QCOMPARE(folder.presence.drivesRecorded(), covered);
    QCOMPARE(RegisteredMounts::covered(folder.root).size(), covered ? 1 : 0);
    QVERIFY(RegisteredMounts::recorded(folder.root).isEmpty());
}

void TestLocalPresence::mountedDuringThePass_data()
{
    // path: what a delete or a write is confirmed at, after a folder was
    // bound at M/N since the pass's check; over: the folder then covered,
    // empty when the look confirms.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("over");

    QTest::newRow("a file in the folder mounted over") << "M/N/a.txt" << "M/N";
    QTest::newRow("a file two levels below it") << "M/N/sub/a.txt" << "M/N";
    QTest::newRow("a file beside it (control)") << "M/a.txt" << "";
    QTest::newRow("a file of a name it begins with (control)") << "M/NN/a.txt" << "";
}

// A drive mounted over a folder while the pass runs is seen at the last
// look before a delete or a write: the folder is covered from then on.
void TestLocalPresence::mountedDuringThePass()
{
    QFETCH(QString, path);
    QFETCH(QString, over);

    for (const bool write : {false, true}) {
        Folder folder;
        QVERIFY(folder.dir.isValid());
        QVERIFY(folder.make(QStringLiteral("M/N; M/NN"), QString()));
        Bound drive;
        if (!drive.mount(folder.path(QStringLiteral("M/N"))))
            QSKIP("no bind mount here");
        LocalPresence::Reason why = LocalPresence::Reason::None;
        QString where;
        const bool confirmed = write ? folder.presence.confirmWriteAt(folder.path(path))
                                     : folder.presence.confirmInPlace(folder.path(path), &why, &where);
        QCOMPARE(confirmed, over.isEmpty());
        if (!write) {
            QCOMPARE(why, over.isEmpty() ? LocalPresence::Reason::None : LocalPresence::Reason::MountedOver);
            QCOMPARE(where, over.isEmpty() ? QString() : folder.path(over));
        }
        QCOMPARE(folder.presence.absentNow().at(folder.path(path)), !over.isEmpty());
        const QList<RegisteredMounts::Mount> covered = RegisteredMounts::covered(folder.root);
        QCOMPARE(covered.size(), over.isEmpty() ? 0 : 1);
        if (!over.isEmpty())
            QCOMPARE(covered.first().folder, over);
        QVERIFY(RegisteredMounts::recorded(folder.root).isEmpty());
    }
}

TAVO_TEST_MAIN(TestLocalPresence)
#include "tst_localpresence.moc"
