#include "store/registeredfolder.h"
#include "store/syncdatabase.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

// The registration's record of which folder the sync folder is: it belongs
// to one path, names the folder a link there leads to, and tells a folder
// made anew at the same path from the one recorded.
class TestRegisteredFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void recordBelongsToItsFolder();
};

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
    QCOMPARE(recorded, platform::ConfinedFolder::identityOf(real));
    QVERIFY(!RegisteredFolder::recorded(real).isValid());   // another path
    QVERIFY(!RegisteredFolder::record(base + QStringLiteral("/missing")));
    QCOMPARE(RegisteredFolder::recorded(sync), recorded);

    // The folder made again where it was is another folder.
    QVERIFY(QFile::remove(sync) && QDir().mkdir(sync));
    QVERIFY(platform::ConfinedFolder::identityOf(sync) != recorded);
}

TAVO_TEST_MAIN(TestRegisteredFolder)
#include "tst_registeredfolder.moc"
