#include "control/clientmain.h"
#include "service/basestoreqt.h"
#include "service/credentialstore.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "support/defaultconfig.h"
#include "support/fakemachine.h"
#include "support/loginstandin.h"
#include "support/testenvironment.h"

#include <QtTest>

// The uninstaller's "-remove" in the entry's own process: it signs in with
// the stored login, ends this PC's sync and answers 0, or answers 2 when
// the sign-in is refused (the stored login stays for a later try).
class TestClientMainRemoval : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void removal_data();
    void removal();

private:
    FakeMachine machine;
    LoginStandIn login;
};

namespace {

const QString kUser = QStringLiteral("removaluser");
const QString kPassword = QStringLiteral("right pw");

QString setting(const QString &key)
{
    return ConfigStore::instance()->value(key);
}

} // namespace

void TestClientMainRemoval::initTestCase()
{
    HttpStandIn::trustTestAuthority();
    ConfigEntries entries = login.configEntries();
    entries.append({QStringLiteral("UseWebLogin"), QStringLiteral("false")});
    QVERIFY(writeDefaultConfig(entries));
    machine.install();
    login.addAccount(kUser, kPassword);
    TavoSession::Limits limits;
    limits.loginMs = 60000;
    TavoSession::instance()->setLimits(limits);
}

void TestClientMainRemoval::removal_data()
{
    QTest::addColumn<QString>("storedPassword");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("stored login signs in") << kPassword << 0;
    QTest::newRow("stored login refused") << QStringLiteral("old pw") << 2;
}

void TestClientMainRemoval::removal()
{
    QFETCH(QString, storedPassword);
    QFETCH(int, exitCode);
    ConfigStore *settings = ConfigStore::instance();
    settings->setValue(QStringLiteral("TavoId"), kUser);
    settings->setValue(QStringLiteral("SyncState"), QStringLiteral("true"));
    settings->setValue(QStringLiteral("IPSecurity"), QStringLiteral("false"));
    const QByteArray plain = storedPassword.toUtf8();
    BaseStoreQt store;
    protect(reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()), &store, "cred", nullptr);
    QVERIFY(settings->save());
    QVERIFY(!setting(QStringLiteral("cred")).isEmpty());

    QCOMPARE(runRemoval({QStringLiteral("-remove")}, 0), exitCode);
    // Done: the account is forgotten with its stored login. Refused: kept.
    QCOMPARE(setting(QStringLiteral("cred")).isEmpty(), exitCode == 0);
}

TAVO_TEST_MAIN(TestClientMainRemoval)
#include "tst_clientmain_removal.moc"
