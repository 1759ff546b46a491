/*
 * Checks parseUpdaterArguments row by row: option names match in any letter case, the token after
 * an option is taken as its value even when it looks like an option, unknown tokens are skipped, a
 * later option replaces an earlier one, and an option with nothing after it leaves its field
 * empty.
 */
#include "updater/updaterarguments.h"
#include "support/testenvironment.h"

class TestUpdaterArguments : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
};

void TestUpdaterArguments::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("signature");

    const QString url = QStringLiteral("http://update.example.test/setup.run");
    const QString sig = QStringLiteral("c2lnbmF0dXJl");
    QTest::newRow("as the client passes them") << QStringList{"-url", url, "-updatefilesig", sig} << url << sig;
    QTest::newRow("signature first") << QStringList{"-updatefilesig", sig, "-url", url} << url << sig;
    QTest::newRow("mixed letter case") << QStringList{"-URL", url, "-UpdateFileSig", sig} << url << sig;
    QTest::newRow("value is never an option")
        << QStringList{"-url", "-updatefilesig", sig} << QStringLiteral("-updatefilesig") << QString();
    QTest::newRow("other arguments passed over")
        << QStringList{"extra", "-url", url, "-x", "-updatefilesig", sig, "tail"} << url << sig;
    // The second -url replaces the first; no signature option appears, so signature stays empty.
    QTest::newRow("last one wins")
        << QStringList{"-url", "http://old.test/", "-url", url} << url << QString();
    QTest::newRow("no arguments") << QStringList() << QString() << QString();
    QTest::newRow("option without value at the end")
        << QStringList{"-updatefilesig", sig, "-url"} << QString() << sig;
    QTest::newRow("signature without value") << QStringList{"-url", url, "-updatefilesig"} << url << QString();
}

void TestUpdaterArguments::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, url);
    QFETCH(QString, signature);

    const UpdaterArguments parsed = parseUpdaterArguments(arguments);
    QCOMPARE(parsed.url, url);
    QCOMPARE(parsed.signature, signature);
}

TAVO_TEST_MAIN(TestUpdaterArguments)
#include "tst_updaterarguments.moc"
