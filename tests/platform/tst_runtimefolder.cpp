/*
 * Tests how platform::privateRuntimeFolder chooses the folder for the client's sockets from
 * XDG_RUNTIME_DIR or a fallback parent, and how platform::SingleInstanceLock is taken, refused,
 * released and used to publish an address. Each runtimeFolder row builds its own case folder,
 * points the environment variable at it and may set a fallback. It then checks which path comes
 * back and that the path is a directory with mode 0700. cleanup runs after every test function, so
 * no row's variable or fallback leaks into the next. In the lock tests, a second lock object on
 * the same path stands for another process.
 */
#include "platform/runtimefolder.h"
#include "platform/singleinstance.h"
#include "support/testenvironment.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// The private runtime folder of the client's sockets, and the instance lock
// with the address its holder publishes there.
class TestRuntimeFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void runtimeFolder_data();
    void runtimeFolder();
    void lockIsHeldOnce();
    void lockWithoutAFolderFails();
    void holderPublishesItsAddress();

private:
    QString caseFolder();
};

namespace {

// Used as both owner and group in the "foreign" row, so the runtime base stops belonging to the
// account running the test.
const uid_t kOtherUser = 65534;

// lstat does not follow links, so a link never counts as a directory. A missing path yields 0,
// which fails both S_ISDIR and the 0700 check.
mode_t modeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

} // namespace

// The data tag makes each row's folder distinct, e.g. "runtime-own runtime folder", so rows never
// see each other's files.
QString TestRuntimeFolder::caseFolder()
{
    return TestEnvironment::instance()->makeFolder(QStringLiteral("runtime-%1").arg(QTest::currentDataTag()));
}

// Restores the state every test starts from: no fallback parent, and XDG_RUNTIME_DIR under the
// test root.
void TestRuntimeFolder::cleanup()
{
    platform::setRuntimeFallbackParent(QString());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(TestEnvironment::instance()->root() + QStringLiteral("/runtime")));
}

void TestRuntimeFolder::runtimeFolder_data()
{
    QTest::addColumn<QString>("runtime");    // what XDG_RUNTIME_DIR names
    QTest::addColumn<bool>("withFallback");  // the data folder is set as the fallback parent
    QTest::addColumn<QString>("expected");   // "runtime", "fallback" or "" (none)

    QTest::newRow("own runtime folder") << "own" << true << "runtime";
    QTest::newRow("own runtime folder open to others is tightened") << "open" << true << "runtime";
    QTest::newRow("runtime folder of another account") << "foreign" << true << "fallback";
    QTest::newRow("a link where our folder goes") << "link" << true << "fallback";
    QTest::newRow("another account's folder, no fallback") << "foreign" << false << "";
}

void TestRuntimeFolder::runtimeFolder()
{
    QFETCH(QString, runtime);
    QFETCH(bool, withFallback);
    QFETCH(QString, expected);
    const QString folder = caseFolder();
    const QString base = folder + QStringLiteral("/xdg-runtime");
    QVERIFY(QDir().mkpath(base));
    // The base itself is made private, so each row varies only the TavoCloud entry or the base's
    // owner.
    QCOMPARE(::chmod(QFile::encodeName(base).constData(), 0700), 0);
    // The folder is created wide open; the mode check below then proves that privateRuntimeFolder
    // narrowed it to 0700 rather than rejecting it.
    if (runtime == QLatin1String("open")) {
        QVERIFY(QDir().mkpath(base + QStringLiteral("/TavoCloud")));
        QCOMPARE(::chmod(QFile::encodeName(base + QStringLiteral("/TavoCloud")).constData(), 0777), 0);
    } else if (runtime == QLatin1String("foreign")) {
        QCOMPARE(::chown(QFile::encodeName(base).constData(), kOtherUser, kOtherUser), 0);
    } else if (runtime == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/elsewhere")));
        // A link sits where the TavoCloud folder would go; the expected "fallback" shows it is not
        // accepted as the runtime folder.
        QVERIFY(QFile::link(folder + QStringLiteral("/elsewhere"), base + QStringLiteral("/TavoCloud")));
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base));
    const QString data = folder + QStringLiteral("/data");
    QVERIFY(QDir().mkpath(data));
    // Without this, the fallback parent stays empty from cleanup, so a rejected runtime folder
    // yields an empty result.
    if (withFallback)
        platform::setRuntimeFallbackParent(data);

    const QString found = platform::privateRuntimeFolder();
    if (expected == QLatin1String("runtime"))
        QCOMPARE(found, base + QStringLiteral("/TavoCloud"));
    else if (expected == QLatin1String("fallback"))
        QCOMPARE(found, data + QStringLiteral("/run"));
    else
        QCOMPARE(found, QString());
    // An empty result means no folder was made, so there is no mode to check.
    if (!found.isEmpty()) {
        QVERIFY(S_ISDIR(modeOf(found)));
        QCOMPARE(modeOf(found) & 0777, mode_t(0700));
    }
}

void TestRuntimeFolder::lockIsHeldOnce()
{
    const QString path = TestEnvironment::instance()->makeFolder(QStringLiteral("lock")) + QStringLiteral("/instance.lock");
    platform::SingleInstanceLock first(path);
    QCOMPARE(first.tryAcquire(), platform::SingleInstanceLock::Result::Acquired);
    // A holder asking again is told Acquired, not HeldElsewhere.
    QCOMPARE(first.tryAcquire(), platform::SingleInstanceLock::Result::Acquired);
    {
        // Another open of the file is another holder, as another process is.
        platform::SingleInstanceLock second(path);
        QCOMPARE(second.tryAcquire(), platform::SingleInstanceLock::Result::HeldElsewhere);
        QVERIFY(!second.isHeld());
    }
    // Only after the first holder releases can a new object take the lock. The lock file is then
    // expected to be readable and writable by its owner alone.
    first.release();
    platform::SingleInstanceLock third(path);
    QCOMPARE(third.tryAcquire(), platform::SingleInstanceLock::Result::Acquired);
    QCOMPARE(modeOf(path) & 0777, mode_t(0600));
}

void TestRuntimeFolder::lockWithoutAFolderFails()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("lock-fails"));
    // A link at the lock's name is never followed.
    QVERIFY(QFile::link(folder + QStringLiteral("/target"), folder + QStringLiteral("/instance.lock")));
    platform::SingleInstanceLock linked(folder + QStringLiteral("/instance.lock"));
    QCOMPARE(linked.tryAcquire(), platform::SingleInstanceLock::Result::Failed);
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/target")));

    // An empty path gives nothing to open, so acquiring fails instead of reporting HeldElsewhere.
    platform::SingleInstanceLock nowhere {QString()};
    QCOMPARE(nowhere.tryAcquire(), platform::SingleInstanceLock::Result::Failed);
}

void TestRuntimeFolder::holderPublishesItsAddress()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("lock-address"));
    const QString path = platform::SingleInstanceLock::lockFileIn(folder);
    QCOMPARE(path, folder + QStringLiteral("/instance.lock"));
    platform::SingleInstanceLock holder(path);
    platform::SingleInstanceLock later(path);
    // Publishing needs the lock to be held first.
    QVERIFY(!holder.publishAddress(QStringLiteral("/not/held")));
    QCOMPARE(holder.tryAcquire(), platform::SingleInstanceLock::Result::Acquired);
    QCOMPARE(later.holderAddress(), QString());   // taken, nothing published yet

    QVERIFY(holder.publishAddress(QStringLiteral("/run/user/1000/TavoCloud/invoke")));
    QCOMPARE(later.tryAcquire(), platform::SingleInstanceLock::Result::HeldElsewhere);
    QCOMPARE(later.holderAddress(), QStringLiteral("/run/user/1000/TavoCloud/invoke"));
    // A shorter address replaces a longer one whole.
    QVERIFY(holder.publishAddress(QStringLiteral("/tmp/r/invoke")));
    QCOMPARE(later.holderAddress(), QStringLiteral("/tmp/r/invoke"));

    // Only the mode changes between these checks: 0700 passes, 0755 does not.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    QVERIFY(platform::isOwnPrivateFolder(folder));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    QVERIFY(!platform::isOwnPrivateFolder(folder));
    QVERIFY(!platform::isOwnPrivateFolder(path));   // a file, no folder
}

TAVO_TEST_MAIN(TestRuntimeFolder)
#include "tst_runtimefolder.moc"
