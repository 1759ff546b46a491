#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "support/defaultconfig.h"
#include "support/fakemachine.h"
#include "support/loginstandin.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"
#include "ui/setup/envactions.h"
#include "ui/setup/envdialog.h"

#include <QPointer>

namespace {
const QString kUser = QStringLiteral("pageuser");
const QString kPassword = QStringLiteral("page-pw");
}

// The single-page settings dialog's folder move.
class TestEnvDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void refusesFilledTargetThenMoves();

private:
    SyncApiStandIn api;
    LoginStandIn login;
    FakeMachine machine;
    // Returned by the browse callback whatever folder it is offered; set before the change-path
    // click.
    QString chosen;
    // Counts stopSync calls; a refused save must leave it at zero.
    int stops = 0;
    // Records the flag of each startSync call in order.
    QList<bool> starts;
};

void TestEnvDialog::initTestCase()
{
    HttpStandIn::trustTestAuthority();
    ConfigEntries entries = loopbackServers(api.hostAndPort());
    entries.append({QString::fromLatin1(ConfigKey::LoginServerUrl), login.origin()});
    entries.append({QString::fromLatin1(ConfigKey::LogoutServerUrl), login.logoutOrigin()});
    QVERIFY(writeDefaultConfig(entries));
    machine.install();
    login.addAccount(kUser, kPassword);
    SyncProtocol::setApiHost(api.hostAndPort());
    QVERIFY(TavoSession::instance()->tokenLogin(kUser, kPassword, true));
    // The name "pc" is what the dialog must show in its name field.
    api.setDevice({{QStringLiteral("id"), QStringLiteral("S1")}, {QStringLiteral("name"), QStringLiteral("pc")},
                   {QStringLiteral("status"), QStringLiteral("Y")}});
    EnvActions actions;
    actions.sendClick = [](const QString &) {};
    actions.stopSync = [this](bool) { ++stops; };
    actions.startSync = [this](bool check) { starts << check; };
    actions.browseForFolder = [this](QWidget *, const QString &) { return chosen; };
    actions.isFixedDrive = [](const QString &) { return true; };
    setEnvActions(actions);
}

void TestEnvDialog::refusesFilledTargetThenMoves()
{
    // The old sync folder ends in "/Sync" and holds a.txt with "mine", which must survive the
    // refused save and be carried by the real one.
    const QString old = TestEnvironment::instance()->makeFolder(QStringLiteral("old")) + QStringLiteral("/Sync");
    QVERIFY(QDir().mkpath(old));
    QFile kept(old + QStringLiteral("/a.txt"));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write("mine");
    kept.close();
    // Records disk D1 for the user at the old path; this row is what the dialog moves from and
    // what the second save must rewrite.
    QVERIFY(SyncDatabase::instance()->insertDiskUser(QStringLiteral("D1"), kUser, QStringLiteral("S1"), old));

    chosen = TestEnvironment::instance()->makeFolder(QStringLiteral("new"));
    EnvDialog *dialog = EnvDialog::instance();
    // A short retry pause keeps the removal retries quick in the test.
    dialog->removeRetryPauseMs = 10;
    dialog->showDialog();
    QCOMPARE(dialog->pcNameEdit()->text(), QStringLiteral("pc"));
    dialog->changePathButton()->click();
    // The dialog appends "/Sync" to the browsed folder, so a chosen ".../new" gives ".../new/Sync"
    // in native separators.
    const QString target = chosen + QStringLiteral("/Sync");
    QCOMPARE(dialog->newSyncPath(), QDir::toNativeSeparators(target));

    // Someone's file appears at the target before the save.
    QVERIFY(QDir().mkpath(target));
    QFile other(target + QStringLiteral("/theirs.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    dialog->saveButton()->click();
    // Refused: a message is up, sync was never stopped, and both the stranger's file and the old
    // file stay in place.
    QVERIFY(dialog->lastMessage());
    QCOMPARE(stops, 0);
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/theirs.txt")));
    QVERIFY(QFileInfo::exists(old + QStringLiteral("/a.txt")));
    dialog->lastMessage()->okButton()->click();

    // Emptied again, the move goes through.
    QVERIFY(QFile::remove(target + QStringLiteral("/theirs.txt")));
    dialog->saveButton()->click();
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/a.txt")));
    // The old folder must be gone, not merely emptied.
    QVERIFY(!QFileInfo::exists(old));
    QString diskId, syncId, histId, status, path;
    QVERIFY(SyncDatabase::instance()->getDiskUser(kUser, diskId, syncId, histId, status, path));
    QCOMPARE(path, target);
    // One stop and one start with true for the whole move, with nothing left over from the refused
    // save.
    QCOMPARE(stops, 1);
    QCOMPARE(starts, QList<bool>{true});

    // The QPointer turns null once the dialog is deleted, and QTRY_VERIFY keeps the event loop
    // running while it waits.
    QPointer<EnvDialog> guard = dialog;
    dialog->closeDialog();
    QTRY_VERIFY(guard.isNull());
}

TAVO_TEST_MAIN(TestEnvDialog)
#include "tst_envdialog.moc"
