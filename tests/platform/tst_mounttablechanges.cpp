#include "platform/mounttablechanges.h"
#include "support/innerdrive.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <sys/mount.h>

// Whether a drive mounted, moved or unmounted anywhere is told, once, to
// whoever asks on the thread whose mount table changed: the folders are
// bound in a mount namespace of the test's thread.
class TestMountTableChanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void toldOnceAfterEachChange_data();
    void toldOnceAfterEachChange();

private:
    bool ownNamespace = false;
};

void TestMountTableChanges::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestMountTableChanges::toldOnceAfterEachChange_data()
{
    // The steps after a folder is bound at "at" (before the watch starts):
    // "-": nothing; "unmount"; "move": the mount moved to "other"; "bind":
    // another folder bound at "other", far from the first.
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("told");
    QTest::newRow("nothing changed (control)") << QStringLiteral("-") << false;
    QTest::newRow("unmounted") << QStringLiteral("unmount") << true;
    QTest::newRow("moved elsewhere") << QStringLiteral("move") << true;
    QTest::newRow("another folder bound") << QStringLiteral("bind") << true;
}

void TestMountTableChanges::toldOnceAfterEachChange()
{
    QFETCH(QString, step);
    QFETCH(bool, told);

    if (!ownNamespace)
        QSKIP("no mount namespace here");
    static int made = 0;
    const QString base = TestEnvironment::instance()->makeFolder(QStringLiteral("mounts-%1").arg(++made));
    for (const char *name : {"source", "at", "other"})
        QVERIFY(QDir().mkpath(base + QLatin1Char('/') + QLatin1String(name)));
    const QByteArray source = QFile::encodeName(base + QStringLiteral("/source"));
    const QByteArray at = QFile::encodeName(base + QStringLiteral("/at"));
    const QByteArray other = QFile::encodeName(base + QStringLiteral("/other"));
    const auto unmount = qScopeGuard([&] {
        ::umount2(at.constData(), MNT_DETACH);
        ::umount2(other.constData(), MNT_DETACH);
    });
    if (::mount(source.constData(), at.constData(), nullptr, MS_BIND, nullptr) != 0)
        QSKIP("binding a folder is not allowed here");

    platform::MountTableChanges changes;
    QVERIFY(changes.isWatching());
    QVERIFY(!changes.changedSinceLastAsk());
    if (step == QLatin1String("unmount"))
        QCOMPARE(::umount2(at.constData(), MNT_DETACH), 0);
    else if (step == QLatin1String("move"))
        QCOMPARE(::mount(at.constData(), other.constData(), nullptr, MS_MOVE, nullptr), 0);
    else if (step == QLatin1String("bind"))
        QCOMPARE(::mount(source.constData(), other.constData(), nullptr, MS_BIND, nullptr), 0);
    QCOMPARE(changes.changedSinceLastAsk(), told);
    // Told once: asked again with nothing changed since, it says no.
    QVERIFY(!changes.changedSinceLastAsk());
}

TAVO_TEST_MAIN(TestMountTableChanges)
#include "tst_mounttablechanges.moc"
