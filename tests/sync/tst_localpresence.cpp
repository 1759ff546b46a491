#include "support/testenvironment.h"
#include "store/registeredmounts.h"
#include "sync/localpresence.h"
#include "sync/syncfolderfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// The judge of whether a missing entry may be taken as deleted: one row for
// each case it tells apart. The drives inside are recorded with identities
// no folder here has, so each recorded folder that stands is a drive that
// is not mounted (its parent's file system shows), as after an unplug.
class TestLocalPresence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void judge_data();
    void judge();
    void recordFollowsItsFolder_data();
    void recordFollowsItsFolder();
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
            mounts.append(mount);
        }
        if (!RegisteredMounts::record(root, mounts))
            return false;
        presence.checkDrives(files, QString());
        return true;
    }
    QString path(const QString &relPath) const { return relPath.isNull() ? QString() : root + QLatin1Char('/') + relPath; }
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
    QCOMPARE(folder.presence.waitsForDrive(itemPath), waits);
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
    QVERIFY(folder.presence.waitsForDrive(QLatin1Char('/') + expected));
}

TAVO_TEST_MAIN(TestLocalPresence)
#include "tst_localpresence.moc"
