#include "platform/confinedfolder.h"
#include "store/configstore.h"
#include "store/registeredfolder.h"
#include "store/registeredmounts.h"
#include "store/syncdatabase.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstring>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

// The registration's record of which folder the sync folder is: it belongs
// to one path, names the folder a link there leads to, tells a folder made
// anew at the same path from the one recorded, knows the folder by its
// disk's own id rather than by the device number of this boot, by its
// marker on every kind of drive (another drive, a copy without it, a
// folder whose marker is gone are other folders), tells a disk's own id
// from the id itself, and still reads the records made before the marker
// was kept.
class TestRegisteredFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void recordBelongsToItsFolder();
    void sameFolder_data();
    void sameFolder();
    void unmarkedRecordNamesAFolderMarkedSince();
    void diskIdToldFromTheId_data();
    void diskIdToldFromTheId();
    void identityReadsTheDisksId();
    void olderRecordsRead_data();
    void olderRecordsRead();
    void recordKeepsTheMarker();
    void driveRecordLinesRead_data();
    void driveRecordLinesRead();
};

namespace {

const QString kKey = QStringLiteral("SyncFolderIdentity");

constexpr quint64 kXfs = 0x58465342;
constexpr quint64 kExt4 = 0xef53;
constexpr quint64 kFuse = 0x65735546;
constexpr quint64 kF2fs = 0xf2f52010;

platform::FolderIdentity identity(quint64 fileSystem, quint64 device, quint64 inode, quint64 type = 0,
                                  const QByteArray &marker = QByteArray(), qint64 born = 0)
{
    platform::FolderIdentity made;
    made.fileSystem = fileSystem;
    made.device = device;
    made.inode = inode;
    made.fileSystemType = type;
    made.marker = marker;
    made.bornNs = born;
    return made;
}

} // namespace

Q_DECLARE_METATYPE(platform::FolderIdentity)

void TestRegisteredFolder::initTestCase()
{
    QVERIFY(SyncDatabase::instance()->open());
    SyncDatabase::instance()->createTables();
}

void TestRegisteredFolder::recordBelongsToItsFolder()
{
    const QString base = TestEnvironment::instance()->makeFolder(QStringLiteral("registered"));
    const QString sync = base + QStringLiteral("/sync");
    const QString real = base + QStringLiteral("/real");
    QVERIFY(QDir().mkpath(real));
    QVERIFY(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(sync).constData()) == 0);

    QVERIFY(RegisteredFolder::record(sync + QStringLiteral("/")));
    const platform::FolderIdentity recorded = RegisteredFolder::recorded(sync);
    QVERIFY(recorded.isValid());
    QCOMPARE(recorded, platform::identityOfPath(real));
    QVERIFY(!RegisteredFolder::recorded(real).isValid());   // another path
    QVERIFY(!RegisteredFolder::record(base + QStringLiteral("/missing")));
    QCOMPARE(RegisteredFolder::recorded(sync), recorded);

    // The folder made again where it was is another folder.
    QVERIFY(QFile::remove(sync) && QDir().mkdir(sync));
    QVERIFY(platform::identityOfPath(sync) != recorded);
}

void TestRegisteredFolder::sameFolder_data()
{
    // recorded and seen: file system id, device number, inode.
    QTest::addColumn<platform::FolderIdentity>("recorded");
    QTest::addColumn<platform::FolderIdentity>("seen");
    QTest::addColumn<bool>("same");

    constexpr quint64 kDisk = 0xb1a48abbb5c26f6bULL;
    constexpr quint64 kOtherDisk = 0x1122334455667788ULL;
    QTest::newRow("the same disk under another device number")
        << identity(kDisk, 1792, 2) << identity(kDisk, 1793, 2) << true;
    QTest::newRow("the same disk and device number") << identity(kDisk, 1792, 2) << identity(kDisk, 1792, 2) << true;
    QTest::newRow("another disk under the same device number")
        << identity(kDisk, 1792, 2) << identity(kOtherDisk, 1792, 2) << false;
    QTest::newRow("another folder of the same disk")
        << identity(kDisk, 1792, 2) << identity(kDisk, 1792, 12) << false;
    QTest::newRow("no id from the file system: the same device")
        << identity(0, 45, 7) << identity(0, 45, 7) << true;
    QTest::newRow("no id from the file system: another device")
        << identity(0, 45, 7) << identity(0, 46, 7) << false;
    QTest::newRow("a record without the id: the same device") << identity(0, 1792, 2) << identity(kDisk, 1792, 2)
                                                              << true;
    QTest::newRow("a record without the id: another device")
        << identity(0, 1792, 2) << identity(kDisk, 1793, 2) << false;

    // XFS (and FAT, exFAT) give the device number as the id, FUSE gives 0,
    // and a drive's top has the same inode on every drive of its kind: the
    // marker decides.
    const QByteArray mark = "0123456789abcdef0123456789abcdef";
    const QByteArray otherMark = "fedcba9876543210fedcba9876543210";
    constexpr quint64 kLoop0 = 0x70000000000ULL;
    constexpr quint64 kLoop1 = 0x70100000000ULL;
    QTest::newRow("XFS: another drive on the same device")
        << identity(kLoop0, 1792, 128, kXfs, mark) << identity(kLoop0, 1792, 128, kXfs, otherMark) << false;
    QTest::newRow("XFS: another drive on the same device, never marked")
        << identity(kLoop0, 1792, 128, kXfs, mark) << identity(kLoop0, 1792, 128, kXfs) << false;
    QTest::newRow("XFS: the registered drive under another device number")
        << identity(kLoop0, 1792, 128, kXfs, mark) << identity(kLoop1, 1793, 128, kXfs, mark) << true;
    QTest::newRow("XFS: the marker copied to another drive made at another time")
        << identity(kLoop0, 1792, 128, kXfs, mark, 1000) << identity(kLoop0, 1792, 128, kXfs, mark, 2000) << false;
    QTest::newRow("no id (FUSE): the same marker under another device number")
        << identity(0, 45, 1, kFuse, mark) << identity(0, 46, 1, kFuse, mark) << true;
    QTest::newRow("no id (FUSE): another marker on the same device")
        << identity(0, 45, 1, kFuse, mark) << identity(0, 45, 1, kFuse, otherMark) << false;
    QTest::newRow("ext4: the marker gone")
        << identity(kDisk, 1792, 2, kExt4, mark) << identity(kDisk, 1793, 2, kExt4) << false;
    QTest::newRow("ext4: the marker gone, the same device") << identity(kDisk, 1792, 2, kExt4, mark)
                                                           << identity(kDisk, 1792, 2, kExt4) << false;
    // A kind whose id is the device number, told from the id, not the kind.
    QTest::newRow("f2fs: another drive on the same device, never marked")
        << identity(kLoop0, 1792, 3, kF2fs, mark) << identity(kLoop0, 1792, 3, kF2fs) << false;
    QTest::newRow("f2fs: the registered drive under another device number")
        << identity(kLoop0, 1792, 3, kF2fs, mark) << identity(kLoop1, 1793, 3, kF2fs, mark) << true;
    QTest::newRow("neither marked, the disk's own id on an unlisted kind: another device number")
        << identity(kDisk, 1792, 3, 0x1234) << identity(kDisk, 1793, 3, 0x1234) << true;
    QTest::newRow("neither marked, the id is the device number: another device")
        << identity(kLoop0, 1792, 3, kF2fs) << identity(kLoop1, 1793, 3, kF2fs) << false;
    QTest::newRow("neither marked, a disk's own id against a device number's")
        << identity(kDisk, 1792, 3, kExt4) << identity(kLoop0, 1792, 3, kF2fs) << false;
    QTest::newRow("ext4: a copy with the marker on another disk")
        << identity(kDisk, 1792, 2, kExt4, mark) << identity(kOtherDisk, 1792, 2, kExt4, mark) << false;
    QTest::newRow("ext4: another marker on the same disk")
        << identity(kDisk, 1792, 2, kExt4, mark) << identity(kDisk, 1792, 2, kExt4, otherMark) << false;
}

void TestRegisteredFolder::sameFolder()
{
    QFETCH(platform::FolderIdentity, recorded);
    QFETCH(platform::FolderIdentity, seen);
    QFETCH(bool, same);
    QCOMPARE(seen == recorded, same);
    QCOMPARE(recorded == seen, same);
    QCOMPARE(seen != recorded, !same);
}

// A record made where no marker was kept says nothing of a marker the folder
// holds now; a record with a marker still needs it.
void TestRegisteredFolder::unmarkedRecordNamesAFolderMarkedSince()
{
    const QByteArray mark = "0123456789abcdef0123456789abcdef";
    constexpr quint64 kDisk = 0xb1a48abbb5c26f6bULL;
    constexpr quint64 kLoop0 = 0x70000000000ULL;
    const platform::FolderIdentity unmarkedExt4 = identity(kDisk, 1792, 2, kExt4);
    QVERIFY(unmarkedExt4 != identity(kDisk, 1793, 2, kExt4, mark));
    QVERIFY(unmarkedExt4.names(identity(kDisk, 1793, 2, kExt4, mark)));
    QVERIFY(!unmarkedExt4.names(identity(0x1122334455667788ULL, 1792, 2, kExt4, mark)));
    const platform::FolderIdentity unmarkedF2fs = identity(kLoop0, 1792, 3, kF2fs);
    QVERIFY(unmarkedF2fs.names(identity(kLoop0, 1792, 3, kF2fs, mark)));
    QVERIFY(!identity(kLoop0, 1792, 3, kF2fs, mark).names(unmarkedF2fs));
}

void TestRegisteredFolder::diskIdToldFromTheId_data()
{
    // fileSystem and device as statfs and stat give them; type: the
    // file system's kind, which decides nothing.
    QTest::addColumn<quint64>("fileSystem");
    QTest::addColumn<quint64>("device");
    QTest::addColumn<quint64>("type");
    QTest::addColumn<bool>("diskId");

    QTest::newRow("none (FUSE)") << quint64(0) << quint64(45) << kFuse << false;
    QTest::newRow("ext4's own") << quint64(0xb1a48abbb5c26f6bULL) << quint64(1792) << kExt4 << true;
    QTest::newRow("the device number, as f2fs gives it") << quint64(0x70000000000ULL) << quint64(1792) << kF2fs
                                                        << false;
    QTest::newRow("the device number, as XFS gives it") << quint64(0x70100000000ULL) << quint64(1793) << kXfs
                                                       << false;
    QTest::newRow("the device number, halves the other way round") << quint64(1792) << quint64(1792) << quint64(0x1234)
                                                                  << false;
    QTest::newRow("a large device number") << quint64(0x10300001ULL << 32) << quint64(0x10300001ULL) << kF2fs
                                          << false;
    QTest::newRow("a FUSE share that gives an id of its own") << quint64(0x1122334455667788ULL) << quint64(45) << kFuse
                                                              << true;
}

void TestRegisteredFolder::diskIdToldFromTheId()
{
    QFETCH(quint64, fileSystem);
    QFETCH(quint64, device);
    QFETCH(quint64, type);
    QFETCH(bool, diskId);
    QCOMPARE(identity(fileSystem, device, 2, type).hasDiskId(), diskId);
}

void TestRegisteredFolder::identityReadsTheDisksId()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("disk-id"));
    struct statfs disk;
    struct stat info;
    QVERIFY(::statfs(QFile::encodeName(folder).constData(), &disk) == 0);
    QVERIFY(::stat(QFile::encodeName(folder).constData(), &info) == 0);
    int parts[2];
    std::memcpy(parts, &disk.f_fsid, sizeof parts);
    const quint64 expected = (quint64(quint32(parts[0])) << 32) | quint32(parts[1]);

    const platform::FolderIdentity seen = platform::identityOfPath(folder);
    QCOMPARE(seen.fileSystem, expected);
    QCOMPARE(seen.device, quint64(info.st_dev));
    QCOMPARE(seen.inode, quint64(info.st_ino));
    platform::ConfinedFolder open;
    QVERIFY(open.open(folder));
    QCOMPARE(open.identity().fileSystem, expected);

    // Kept with the record, and read back as it was written.
    QVERIFY(RegisteredFolder::record(folder, identity(expected, 99, seen.inode)));
    const platform::FolderIdentity recorded = RegisteredFolder::recorded(folder);
    QCOMPARE(recorded.fileSystem, expected);
    QCOMPARE(recorded.device, quint64(99));
    QCOMPARE(recorded.inode, seen.inode);
}

void TestRegisteredFolder::olderRecordsRead_data()
{
    // form: a record made before the marker was kept, "<device>:<inode>"
    // (before the file system's id was kept too) or
    // "<file system id>:<device>:<inode>", with the device and inode of the
    // folder at the path now changed as the row says; same: whether the
    // folder found there compares as the one recorded, as it did then.
    QTest::addColumn<QString>("form");
    QTest::addColumn<qint64>("deviceShift");
    QTest::addColumn<qint64>("inodeShift");
    QTest::addColumn<bool>("same");
    for (const char *form : {"device", "file system"}) {
        QTest::addRow("%s form, the folder it names", form) << form << qint64(0) << qint64(0) << true;
        QTest::addRow("%s form, another inode", form) << form << qint64(0) << qint64(1) << false;
    }
    QTest::newRow("device form, another device number") << "device" << qint64(1) << qint64(0) << false;
}

void TestRegisteredFolder::olderRecordsRead()
{
    QFETCH(QString, form);
    QFETCH(qint64, deviceShift);
    QFETCH(qint64, inodeShift);
    QFETCH(bool, same);

    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("old-record:%1").arg(QString::fromLatin1(QTest::currentDataTag())));
    const platform::FolderIdentity seen = platform::identityOfPath(folder);
    QVERIFY(seen.isValid());
    QVERIFY(seen.marker.isEmpty());
    const QString numbers = QStringLiteral("%1:%2").arg(seen.device + quint64(deviceShift)).arg(seen.inode + quint64(inodeShift));
    const QString old = (form == QLatin1String("device") ? numbers : QStringLiteral("%1:%2").arg(seen.fileSystem).arg(numbers))
                        + QLatin1Char(':') + folder;
    ConfigStore::instance()->setValue(kKey, old);

    bool older = false;
    const platform::FolderIdentity recorded = RegisteredFolder::recorded(folder, &older);
    QVERIFY(recorded.isValid());
    QVERIFY(older);
    QCOMPARE(recorded == seen, same);
    QCOMPARE(ConfigStore::instance()->value(kKey), old);   // a pass carries it over, not a look
}

void TestRegisteredFolder::recordKeepsTheMarker()
{
    // A path with ':' in it, as the path is the last field.
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("marked:folder"));
    QVERIFY(RegisteredFolder::record(folder));
    bool older = true;
    const platform::FolderIdentity recorded = RegisteredFolder::recorded(folder, &older);
    QVERIFY(!older);
    QVERIFY2(!recorded.marker.isEmpty(), "the folder was not marked");
    const platform::FolderIdentity seen = platform::identityOfPath(folder);
    QCOMPARE(seen.marker, recorded.marker);
    QCOMPARE(seen.fileSystemType, recorded.fileSystemType);
    QCOMPARE(seen.bornNs, recorded.bornNs);
    QCOMPARE(recorded, seen);

    // Recorded again, the folder keeps its marker.
    QVERIFY(RegisteredFolder::record(folder));
    QCOMPARE(RegisteredFolder::recorded(folder).marker, seen.marker);
    QCOMPARE(RegisteredFolder::identityFromText(RegisteredFolder::identityText(seen)), seen);
    QVERIFY(!RegisteredFolder::identityFromText(QStringLiteral("1:2:3")).isValid());
}

void TestRegisteredFolder::driveRecordLinesRead_data()
{
    // What a drive record holds beside its folder and drive: its folder's
    // row, the place the drive stayed at, the mount point's own place
    // (device and inode); each kept alone and together.
    QTest::addColumn<QString>("folderId");
    QTest::addColumn<QString>("leftAt");
    QTest::addColumn<bool>("place");
    // stood: the time the place was seen to stand, with its birth time;
    // formerly: the folders the drive's folder was moved from.
    QTest::addColumn<bool>("stood");
    QTest::addColumn<QStringList>("formerly");
    QTest::newRow("folder and drive only") << QString() << QString() << false << false << QStringList();
    QTest::newRow("with its row") << QStringLiteral("F 1") << QString() << false << false << QStringList();
    QTest::newRow("with the place it stayed at") << QStringLiteral("F1") << QStringLiteral("old place") << false << false
                                                 << QStringList();
    QTest::newRow("with the mount point's place") << QStringLiteral("F1") << QString() << true << false << QStringList();
    QTest::newRow("the place alone") << QString() << QString() << true << false << QStringList();
    QTest::newRow("all of them") << QStringLiteral("F1") << QStringLiteral("a/b") << true << false << QStringList();
    QTest::newRow("the place and the time it stood by") << QStringLiteral("F1") << QString() << true << true
                                                        << QStringList();
    QTest::newRow("former folders alone") << QString() << QString() << false << false
                                          << QStringList{QStringLiteral("Box/NAS"), QStringLiteral("a, b/c d")};
    QTest::newRow("everything") << QStringLiteral("F1") << QStringLiteral("x") << true << true
                                << QStringList{QStringLiteral("NAS3")};
}

void TestRegisteredFolder::driveRecordLinesRead()
{
    QFETCH(QString, folderId);
    QFETCH(QString, leftAt);
    QFETCH(bool, place);
    QFETCH(bool, stood);
    QFETCH(QStringList, formerly);

    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("drive-lines"));
    RegisteredMounts::Mount mount;
    mount.folder = QStringLiteral("media/My NAS");
    mount.folderId = folderId;
    mount.leftAt = leftAt;
    mount.missed = true;
    mount.identity = platform::identityOfPath(folder);
    if (place) {
        mount.place.device = 2049;
        mount.place.inode = 1234567;
    }
    if (stood) {
        mount.place.bornNs = 1700000000123456789;
        mount.placeStoodByNs = 1700000100987654321;
    }
    mount.formerly = formerly;
    QVERIFY(RegisteredMounts::record(folder, {mount}));
    const QList<RegisteredMounts::Mount> read = RegisteredMounts::recorded(folder);
    QCOMPARE(read.size(), 1);
    QCOMPARE(read.first().folder, mount.folder);
    QCOMPARE(read.first().folderId, folderId);
    QCOMPARE(read.first().leftAt, leftAt);
    QVERIFY(read.first().missed);
    QCOMPARE(read.first().identity, mount.identity);
    QCOMPARE(read.first().place.isValid(), place);
    QCOMPARE(read.first().place.device, mount.place.device);
    QCOMPARE(read.first().place.inode, mount.place.inode);
    QCOMPARE(read.first().place.bornNs, mount.place.bornNs);
    QCOMPARE(read.first().placeStoodByNs, mount.placeStoodByNs);
    QCOMPARE(read.first().formerly, formerly);
}

TAVO_TEST_MAIN(TestRegisteredFolder)
#include "tst_registeredfolder.moc"
