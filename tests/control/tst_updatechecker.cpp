#include "common/rsasignature.h"
#include "control/updatechecker.h"
#include "support/defaultconfig.h"
#include "support/logcapture.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"

#include <QFile>
#include <QScopeGuard>

// The version question against the sync API stand-in, with answers signed
// by a key of the test's own, and the updater's command line as a recording
// stand-in program receives it.

namespace {

// Records its arguments NUL-terminated into the file named beside it.
const char kFakeUpdater[] = "#!/bin/sh\n"
                            "printf '%s\\0' \"$@\" > \"$0.args\"\n";

} // namespace

class TestUpdateChecker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void versionTable_data();
    void versionTable();
    void badSignatureOffersNothing();
    void stopWithoutUpdate();
    void failedRequestKeepsResult();
    void updaterGetsExactArguments();
    void missingUpdaterIsReported();

private:
    QVariantMap signedAnswer(const QString &version, const QString &url);
    void setUpChecker(UpdateChecker &checker);
    QStringList recordedArguments() const;

    SyncApiStandIn api;
    RsaSignature maker;
    QByteArray publicKey;
    QString updaterPath;
    int quits = 0;
};

void TestUpdateChecker::initTestCase()
{
    QVERIFY(writeDefaultConfig(loopbackServers(api.hostAndPort())));
    QVERIFY(maker.generateKeys());
    publicKey = maker.exportPublicKeyBase64();
    updaterPath = TestEnvironment::instance()->makeFolder(QStringLiteral("bin")) + QStringLiteral("/TavoCloudUpdater");
    QFile script(updaterPath);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(kFakeUpdater);
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

void TestUpdateChecker::init()
{
    api.clearFailures();
    QFile::remove(updaterPath + QStringLiteral(".args"));
    quits = 0;
}

QVariantMap TestUpdateChecker::signedAnswer(const QString &version, const QString &url)
{
    const QByteArray bytes = url.toUtf8();
    const char *signature = maker.signBase64(bytes.constData(), int(bytes.size()));
    return {{QStringLiteral("stop"), 0},
            {QStringLiteral("curver"), version},
            {QStringLiteral("updateurl"), url},
            {QStringLiteral("urlsig"), QString::fromLatin1(signature ? signature : "")},
            {QStringLiteral("updatefilesig"), QStringLiteral("RmlsZVNpZw==")}};
}

void TestUpdateChecker::setUpChecker(UpdateChecker &checker)
{
    QVERIFY(checker.setPublicKey(publicKey));
    checker.updaterPath = updaterPath;
    checker.quitApplication = [this] { ++quits; };
    checker.requestTimeoutMs = 30000;
}

QStringList TestUpdateChecker::recordedArguments() const
{
    QFile file(updaterPath + QStringLiteral(".args"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments = QString::fromUtf8(file.readAll()).split(QLatin1Char('\0'));
    if (!arguments.isEmpty() && arguments.last().isEmpty())
        arguments.removeLast();
    return arguments;
}

void TestUpdateChecker::versionTable_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("expected");

    const QString url = QStringLiteral("http://download.example/TavoCloudSetup.exe");
    QTest::newRow("newer fourth part") << "1.1.0.46" << url << true;
    QTest::newRow("newer first part") << "2" << url << true;
    QTest::newRow("equal") << "1.1.0.45" << url << false;
    QTest::newRow("shorter counts as older") << "1.1.0" << url << false;
    QTest::newRow("older") << "1.0.9.99" << url << false;
    QTest::newRow("no address") << "1.1.0.46" << QString() << false;
    QTest::newRow("no version") << QString() << url << false;
}

void TestUpdateChecker::versionTable()
{
    QFETCH(QString, version);
    QFETCH(QString, url);
    QFETCH(bool, expected);

    api.setVersionInfo(signedAnswer(version, url));
    UpdateChecker checker;
    setUpChecker(checker);
    QCOMPARE(checker.check(), expected);
    QCOMPARE(checker.updateAvailable, expected);
    QCOMPARE(checker.currentVersion, version);
    QVERIFY(!checker.stopSync);
}

void TestUpdateChecker::badSignatureOffersNothing()
{
    QVariantMap answer = signedAnswer(QStringLiteral("1.1.0.46"), QStringLiteral("http://download.example/a.exe"));
    answer.insert(QStringLiteral("updateurl"), QStringLiteral("http://elsewhere.example/a.exe"));
    api.setVersionInfo(answer);

    UpdateChecker checker;
    setUpChecker(checker);
    LogCapture log;
    QVERIFY(!checker.check());
    QCOMPARE(log.linesContaining(QStringLiteral("Update Url Varified fail (")).size(), 1);

    // The built-in key does not know the test's signature either.
    UpdateChecker builtIn;
    builtIn.updaterPath = updaterPath;
    builtIn.quitApplication = [this] { ++quits; };
    api.setVersionInfo(signedAnswer(QStringLiteral("1.1.0.46"), QStringLiteral("http://download.example/a.exe")));
    QVERIFY(!builtIn.check());

    // A toast link pressed afterwards starts nothing.
    QVERIFY(!checker.runUpdater());
    QVERIFY(!builtIn.runUpdater());
    QVERIFY(!QFile::exists(updaterPath + QStringLiteral(".args")));
    QCOMPARE(quits, 0);
}

void TestUpdateChecker::stopWithoutUpdate()
{
    QVariantMap answer = signedAnswer(QStringLiteral("1.1.0.45"), QStringLiteral("http://download.example/a.exe"));
    answer.insert(QStringLiteral("stop"), 1);
    api.setVersionInfo(answer);
    UpdateChecker checker;
    setUpChecker(checker);
    QVERIFY(!checker.check());
    QVERIFY(checker.stopSync);
}

void TestUpdateChecker::failedRequestKeepsResult()
{
    const QString url = QStringLiteral("http://download.example/first.exe");
    api.setVersionInfo(signedAnswer(QStringLiteral("1.1.0.46"), url));
    UpdateChecker checker;
    setUpChecker(checker);
    QVERIFY(checker.check());

    // The server has moved on, but the request fails: the earlier answer stands.
    api.setVersionInfo(signedAnswer(QStringLiteral("1.1.0.47"), QStringLiteral("http://download.example/second.exe")));
    api.failNext("GET", QStringLiteral("/disk/api/1/version"), StandInReply::withStatus(500));
    QVERIFY(checker.check());
    QCOMPARE(checker.currentVersion, QStringLiteral("1.1.0.46"));

    QVERIFY(checker.runUpdater());
    QTRY_COMPARE_WITH_TIMEOUT(recordedArguments().value(1), url, 10000);

    // Nor does a failed first request invent an update.
    UpdateChecker fresh;
    setUpChecker(fresh);
    api.failNext("GET", QStringLiteral("/disk/api/1/version"), StandInReply::withStatus(500));
    QVERIFY(!fresh.check());
}

// Texts of the server's answer reach the updater as single arguments, never
// through a shell.
void TestUpdateChecker::updaterGetsExactArguments()
{
    const QString url = QStringLiteral("http://download.example/Tavo Setup;touch x$(id).exe");
    api.setVersionInfo(signedAnswer(QStringLiteral("1.1.0.46"), url));
    UpdateChecker checker;
    setUpChecker(checker);
    QVERIFY(checker.check());
    QVERIFY(checker.runUpdater());
    QVERIFY(checker.updaterStarted);
    QCOMPARE(quits, 1);
    const QStringList expected {QStringLiteral("-url"), url, QStringLiteral("-updatefilesig"),
                                QStringLiteral("RmlsZVNpZw==")};
    QTRY_COMPARE_WITH_TIMEOUT(recordedArguments(), expected, 10000);
}

void TestUpdateChecker::missingUpdaterIsReported()
{
    api.setVersionInfo(signedAnswer(QStringLiteral("1.1.0.46"), QStringLiteral("http://download.example/a.exe")));
    UpdateChecker checker;
    setUpChecker(checker);
    checker.updaterPath = updaterPath + QStringLiteral("-missing");
    QVERIFY(checker.check());
    QVERIFY(!checker.runUpdater());
    QVERIFY(!checker.updaterStarted);
    QCOMPARE(quits, 0);
}

TAVO_TEST_MAIN(TestUpdateChecker)
#include "tst_updatechecker.moc"
