/*
 * Checks the autostart entry: a desktop file under the configuration folder's autostart path that
 * is written, replaced on a second write and removed, and the Exec line built from a program path.
 * The path is quoted and escaped so that it fits on one line, and a path that cannot fit yields no
 * line and no file.
 */
#include "platform/autostart.h"
#include "support/testenvironment.h"

#include <QFile>

class TestAutostart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writeAndRemove();
    void execLine_data();
    void execLine();
};

void TestAutostart::writeAndRemove()
{
    const QString path = platform::autostartEntryPath();
    QCOMPARE(path, TestEnvironment::instance()->configHome() + QStringLiteral("/autostart/TavoCloud.desktop"));
    QVERIFY(platform::removeAutostartEntry());   // nothing there is no failure
    QVERIFY(!platform::hasAutostartEntry());

    QVERIFY(platform::writeAutostartEntry(QStringLiteral("/opt/Tavo Cloud/TavoCloud")));
    QVERIFY(platform::hasAutostartEntry());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    QVERIFY(text.startsWith(QLatin1String("[Desktop Entry]\n")));
    // The path is quoted, so its blank stays within one argument.
    QVERIFY2(text.contains(QLatin1String("\nExec=\"/opt/Tavo Cloud/TavoCloud\"\n")), qPrintable(text));
    QVERIFY(text.contains(QLatin1String("\nType=Application\n")));

    // Writing again replaces the entry.
    QVERIFY(platform::writeAutostartEntry(QStringLiteral("/usr/bin/TavoCloud")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(file.readAll()).contains(QLatin1String("\nExec=\"/usr/bin/TavoCloud\"\n")));
    file.close();

    QVERIFY(platform::removeAutostartEntry());
    QVERIFY(!platform::hasAutostartEntry());
    // A path that cannot go on one line writes nothing.
    QVERIFY(!platform::writeAutostartEntry(QStringLiteral("/tmp/a\nExec=evil")));
    // The refused write leaves no file behind.
    QVERIFY(!platform::hasAutostartEntry());
}

void TestAutostart::execLine_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/usr/bin/TavoCloud" << "\"/usr/bin/TavoCloud\"";
    QTest::newRow("blank and Korean") << "/home/u/내 프로그램/TavoCloud" << "\"/home/u/내 프로그램/TavoCloud\"";
    // Each of $, ` and the quote ends up with two backslashes before it in the Exec text, so /a/$x
    // shows as "/a/\\$x".
    QTest::newRow("shell characters") << "/a/$x`y\"z" << "\"/a/\\\\$x\\\\`y\\\\\"z\"";
    // One backslash in the path becomes four in the line.
    QTest::newRow("backslash") << "/a\\b" << "\"/a\\\\\\\\b\"";
    // The percent sign is doubled so that it is not read as a field code.
    QTest::newRow("field code") << "/a/%f" << "\"/a/%%f\"";
    // A carriage return empties the line just as a newline does, and an empty path gives an empty
    // line.
    QTest::newRow("line break") << "/a\rb" << "";
    QTest::newRow("empty") << "" << "";
}

void TestAutostart::execLine()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QCOMPARE(platform::autostartExecLine(program), exec);
}

TAVO_TEST_MAIN(TestAutostart)
#include "tst_autostart.moc"
