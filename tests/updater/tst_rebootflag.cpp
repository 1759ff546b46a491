#include "updater/rebootflag.h"
#include "support/testenvironment.h"

#include <QDir>

// The flag file lives in the system configuration folders; the test points
// XDG_CONFIG_DIRS at folders of its own.
class TestRebootFlag : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void value_data();
    void value();
};

namespace {
void writeSettings(const QString &folder, const QByteArray &content)
{
    QDir().mkpath(folder + QStringLiteral("/Tavo"));
    QFile file(folder + QStringLiteral("/Tavo/TavoCloud.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}
} // namespace

void TestRebootFlag::value_data()
{
    QTest::addColumn<QByteArray>("firstFolder");    // "-": no file there
    QTest::addColumn<QByteArray>("secondFolder");
    QTest::addColumn<int>("expected");

    QTest::newRow("no file anywhere") << QByteArray("-") << QByteArray("-") << 0;
    QTest::newRow("reboot asked") << QByteArray("reboot=1\n") << QByteArray("-") << 1;
    QTest::newRow("in a section of its own") << QByteArray("[General]\nreboot=1\n") << QByteArray("-") << 1;
    QTest::newRow("reboot not asked") << QByteArray("reboot=0\n") << QByteArray("-") << 0;
    QTest::newRow("other value") << QByteArray("reboot=2\n") << QByteArray("-") << 2;
    QTest::newRow("not a number") << QByteArray("reboot=yes\n") << QByteArray("-") << 0;
    QTest::newRow("key missing") << QByteArray("other=1\n") << QByteArray("-") << 0;
    QTest::newRow("later folder read when the first has none") << QByteArray("-") << QByteArray("reboot=1\n") << 1;
    QTest::newRow("first folder wins") << QByteArray("reboot=0\n") << QByteArray("reboot=1\n") << 0;
}

void TestRebootFlag::value()
{
    QFETCH(QByteArray, firstFolder);
    QFETCH(QByteArray, secondFolder);
    QFETCH(int, expected);

    // Folders of their own per row: settings files are cached by path within
    // a process, and a rewrite of the same size in the same second may not
    // be noticed.
    const QString row = QString::fromUtf8(QTest::currentDataTag());
    const QString first = TestEnvironment::instance()->makeFolder(row + QStringLiteral("/first"));
    const QString second = TestEnvironment::instance()->makeFolder(row + QStringLiteral("/second"));
    if (firstFolder != "-")
        writeSettings(first, firstFolder);
    if (secondFolder != "-")
        writeSettings(second, secondFolder);
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(first + QLatin1Char(':') + second));

    QCOMPARE(machineRebootValue(), expected);
}

TAVO_TEST_MAIN(TestRebootFlag)
#include "tst_rebootflag.moc"
