/*
 * Checks how a ConfigStore works out each key's value from three layers: rows saved in the shared
 * database, the optional default.cfg in the app data folder, and built-in defaults. A stored row
 * beats the file, and the file beats the built-in. A store reads default.cfg when it is
 * constructed, so each test writes the file through writeDefaults before building a store. cleanup
 * deletes the file after every test function and every data row, so no row sees another's file. A
 * data-driven test pins down, line by line, how default.cfg is parsed.
 */
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "support/defaultconfig.h"
#include "support/testenvironment.h"

#include <QFile>
#include <QTest>

// Each ConfigStore built here reads "default.cfg" and the CONFIG rows as the
// process-wide one does; all of them share this program's one database, so
// every test uses keys of its own.
class TestConfigStore : public QObject
{
    Q_OBJECT

private:
    // Overwrites default.cfg with exactly these bytes, truncating older content. It only takes
    // effect for stores constructed afterwards.
    static void writeDefaults(const QByteArray &text)
    {
        QFile file(TestEnvironment::instance()->appDataFolder() + QStringLiteral("/default.cfg"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

private slots:
    // Runs after each test function and after each data row, so every row starts without a
    // default.cfg.
    void cleanup()
    {
        QFile::remove(TestEnvironment::instance()->appDataFolder() + QStringLiteral("/default.cfg"));
    }

    // With no file, known keys give their built-in values. TavoId and a key defined nowhere both
    // read as an empty string, and the server keys must still come with usable built-in values.
    void freshInstallation()
    {
        ConfigStore store;
        QVERIFY(!store.loadDefaultsFile());   // no "default.cfg"
        QCOMPARE(store.value(QStringLiteral("LogLevel")), QStringLiteral("1"));
        QCOMPARE(store.value(QStringLiteral("ProxyType")), QStringLiteral("HTTP"));
        QCOMPARE(store.value(QStringLiteral("TavoId")), QString());
        QCOMPARE(store.value(QStringLiteral("NeitherSetNorDefaulted")), QString());
        QVERIFY(!store.value(QString::fromLatin1(ConfigKey::Server)).isEmpty());
        QVERIFY(store.value(QString::fromLatin1(ConfigKey::LoginServerUrl)).startsWith(QLatin1String("https://")));
    }

    // Each row gives the file text, the key to look up and the expected value. A row that expects
    // the built-in value shows that the line left that key alone.
    void defaultsFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // A line whose first non-blank character is '#' is a comment, so no key '#UseProxy' is
        // created.
        QTest::newRow("comment after leading blanks")
            << QByteArray("   #UseProxy=true\n") << "#UseProxy" << "";
        QTest::newRow("blanks around the line are trimmed")
            << QByteArray("  \tProxyPort=3128  \r\n") << "ProxyPort" << "3128";
        // This row and the next use the same text. The blank before '=' is kept, so 'ProxyType '
        // becomes a new key holding SOCKS5 while 'ProxyType' keeps HTTP.
        QTest::newRow("blank before '=' stays in the key (built-in untouched)")
            << QByteArray("ProxyType =SOCKS5\n") << "ProxyType" << "HTTP";
        QTest::newRow("blank before '=' makes its own key")
            << QByteArray("ProxyType =SOCKS5\n") << "ProxyType " << "SOCKS5";
        QTest::newRow("blank after '=' stays in the value")
            << QByteArray("ProxyServer= proxy.lan\n") << "ProxyServer" << " proxy.lan";
        // A line without '=' is ignored, so UseUploadLimit keeps its built-in false.
        QTest::newRow("line without '=' is skipped")
            << QByteArray("UseUploadLimit\n") << "UseUploadLimit" << "false";
        // Splitting only at the first '=' lets values contain '=': 'ProxyId=a=b' gives key ProxyId
        // and value 'a=b'.
        QTest::newRow("two '=' split at the first")
            << QByteArray("ProxyId=a=b\n") << "ProxyId" << "a=b";
        QTest::newRow("later line wins")
            << QByteArray("UploadLimitSpeed=100\nUploadLimitSpeed=200\n") << "UploadLimitSpeed" << "200";
        QTest::newRow("unknown key becomes a default")
            << QByteArray("\n\nDeployOnly=yes\n") << "DeployOnly" << "yes";
        // The empty key is an ordinary key: '=nameless' stores 'nameless' under ''.
        QTest::newRow("line starting with '=' gives the empty key")
            << QByteArray("=nameless\n") << "" << "nameless";
        // The file is read as UTF-8, so the multibyte value must come back as the same characters.
        QTest::newRow("UTF-8 value")
            << QByteArray("ProxyServer=\xed\x94\x84\xeb\xa1\x9d\xec\x8b\x9c\n") << "ProxyServer"
            << QString::fromUtf8("\xed\x94\x84\xeb\xa1\x9d\xec\x8b\x9c");
    }

    void defaultsFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        writeDefaults(text);
        ConfigStore store;
        QCOMPARE(store.value(key), expected);
    }

    // DownloadLimitSpeed is 800 in the file but saved as 900, so the stored row wins.
    // UseDownloadLimit exists only in the file, and UseUploadLimit only as a built-in.
    void storedValueBeatsFileBeatsBuiltIn()
    {
        writeDefaults("DownloadLimitSpeed=800\nUseDownloadLimit=true\n");
        {
            // The writer is scoped and gone after saving, so the next store can only see 900 by
            // reading the row at construction.
            ConfigStore writer;
            writer.setValue(QStringLiteral("DownloadLimitSpeed"), QStringLiteral("900"));
            QVERIFY(writer.save());
        }
        ConfigStore store;
        QCOMPARE(store.value(QStringLiteral("DownloadLimitSpeed")), QStringLiteral("900"));   // CONFIG
        QCOMPARE(store.value(QStringLiteral("UseDownloadLimit")), QStringLiteral("true"));    // file
        QCOMPARE(store.value(QStringLiteral("UseUploadLimit")), QStringLiteral("false"));     // built-in
    }

    // An empty string is kept as a value of its own. It reads back empty in this store and, after
    // saving, in a fresh one.
    void emptyValueIsAValue()
    {
        ConfigStore store;
        store.setValue(QStringLiteral("ShowNotification"), QString());
        QCOMPARE(store.value(QStringLiteral("ShowNotification")), QString());
        QVERIFY(store.save());
        ConfigStore again;
        QCOMPARE(again.value(QStringLiteral("ShowNotification")), QString());
    }

    // remove("cred") must clear the base key and exactly fourteen derived keys in memory. It must
    // not touch neighbours that only look alike: digit 7, a longer name sharing the prefix, or an
    // unrelated key.
    void removeTakesTheFourteenParts()
    {
        ConfigStore store;
        QStringList parts;
        // Digits 0 to 6 give seven KS and seven FP names, 14 in total.
        for (int digit = 0; digit <= 6; ++digit)
            parts << QStringLiteral("cred_KS%1").arg(digit) << QStringLiteral("cred_FP%1").arg(digit);
        const QStringList kept = {QStringLiteral("cred_KS7"), QStringLiteral("cred_FP7"),
                                  QStringLiteral("credX"), QStringLiteral("ATV")};
        for (const QString &key : parts + kept + QStringList{QStringLiteral("cred")})
            store.setValue(key, QStringLiteral("v"));
        QVERIFY(store.save());

        store.remove(QStringLiteral("cred"));
        QCOMPARE(store.value(QStringLiteral("cred")), QString());
        for (const QString &key : parts)
            QVERIFY2(store.value(key).isEmpty(), qPrintable(key));
        for (const QString &key : kept)
            QVERIFY2(store.value(key) == QLatin1String("v"), qPrintable(key));

        // Saving does not delete rows: the next start reads them again.
        QVERIFY(store.save());
        // remove only works in memory. The rows stay in the database, so a new store reads the
        // removed keys back.
        ConfigStore nextStart;
        QCOMPARE(nextStart.value(QStringLiteral("cred")), QStringLiteral("v"));
        QCOMPARE(nextStart.value(QStringLiteral("cred_FP6")), QStringLiteral("v"));
    }

    // load() merges saved rows into a store that already holds values in memory.
    void loadOverwritesAndKeeps()
    {
        ConfigStore store;
        store.setValue(QStringLiteral("LoadA"), QStringLiteral("mine"));
        store.setValue(QStringLiteral("LoadB"), QStringLiteral("only here"));
        {
            ConfigStore other;
            other.setValue(QStringLiteral("LoadA"), QStringLiteral("stored"));
            QVERIFY(other.save());
        }
        // LoadA is both in memory and in the database, so it takes the stored value. LoadB was
        // only set locally, so it survives.
        QVERIFY(store.load());
        QCOMPARE(store.value(QStringLiteral("LoadA")), QStringLiteral("stored"));
        QCOMPARE(store.value(QStringLiteral("LoadB")), QStringLiteral("only here"));
    }

    // Writes a default.cfg built by loopbackServers and expects every built-in default picked by
    // the substring test below to end up holding 127.0.0.1. The sync server and login URL must
    // match exactly.
    void loopbackHelperPointsEveryAddressHome()
    {
        QVERIFY(writeDefaultConfig(loopbackServers(QStringLiteral("127.0.0.1:4321"))));
        ConfigStore store;
        for (const auto &entry : ConfigStore::builtInDefaults()) {
            const QString value = store.value(entry.first);
            const bool isAddress = entry.second.contains(QLatin1String("tavovado"));
            if (isAddress)
                QVERIFY2(value.contains(QLatin1String("127.0.0.1")), qPrintable(entry.first + '=' + value));
        }
        QCOMPARE(store.value(QString::fromLatin1(ConfigKey::SyncServer)), QStringLiteral("127.0.0.1:4321"));
        QCOMPARE(store.value(QString::fromLatin1(ConfigKey::LoginServerUrl)), QStringLiteral("https://127.0.0.1:4321"));
    }
};

TAVO_TEST_MAIN(TestConfigStore)
#include "tst_configstore.moc"
