#include "platform/filemove.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/syncdatabase.h"
#include "support/fakemachine.h"
#include "support/loginstandin.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"
#include "ui/setup/envactions.h"
#include "ui/setup/envsavesteps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const QString kUser = QStringLiteral("stepsuser");
const QString kPassword = QStringLiteral("steps-pw");
const QString kDiskId = QStringLiteral("D7");

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
} // namespace

// The sync folder move the settings windows share: rename, copy to another
// disk, and a target that someone else's files took while the move ran.
class TestEnvSaveSteps : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void moveSyncFolder_data();
    void moveSyncFolder();

private:
    SyncApiStandIn api;
    LoginStandIn login;
    FakeMachine machine;
    int stops = 0;
    QList<bool> starts;
};

void TestEnvSaveSteps::initTestCase()
{
    HttpStandIn::trustTestAuthority();
    QVERIFY(writeDefaultConfig(login.configEntries(api.hostAndPort())));
    machine.install();
    login.addAccount(kUser, kPassword);
    SyncProtocol::setApiHost(api.hostAndPort());
    QVERIFY(TavoSession::instance()->tokenLogin(kUser, kPassword, true));
    EnvActions actions;
    actions.sendClick = [](const QString &) {};
    actions.stopSync = [this](bool) { ++stops; };
    actions.startSync = [this](bool checkUpdate) { starts << checkUpdate; };
    setEnvActions(actions);
}

void TestEnvSaveSteps::cleanup()
{
    platform::setMoveFunction({});
    SyncDatabase::instance()->deleteDisk(kDiskId);
    stops = 0;
    starts.clear();
}

void TestEnvSaveSteps::moveSyncFolder_data()
{
    QTest::addColumn<QString>("way");   // rename, copy, taken (the target fills up before the copy)
    QTest::addColumn<bool>("moved");

    QTest::newRow("rename on one disk") << "rename" << true;
    QTest::newRow("copy to another disk") << "copy" << true;
    QTest::newRow("target taken before the copy: nothing merged or removed") << "taken" << false;
}

void TestEnvSaveSteps::moveSyncFolder()
{
    QFETCH(QString, way);
    QFETCH(bool, moved);

    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("steps-") + way);
    const QString old = root + QStringLiteral("/old/Sync");
    const QString target = root + QStringLiteral("/new/Sync");
    QVERIFY(QDir().mkpath(old) && QDir().mkpath(root + QStringLiteral("/new")));
    QVERIFY(writeFile(old + QStringLiteral("/a.txt"), "mine"));
    QVERIFY(SyncDatabase::instance()->insertDiskUser(kDiskId, kUser, QStringLiteral("S1"), old));
    if (way != QLatin1String("rename")) {
        platform::setMoveFunction([way, target](const QString &, const QString &) {
            // Someone else's files take the place between the rename and the copy.
            if (way == QLatin1String("taken") && QDir().mkpath(target))
                writeFile(target + QStringLiteral("/theirs.txt"), "theirs");
            return platform::MoveResult::OtherDevice;
        });
    }

    EnvSaveSteps steps;
    steps.removeRetryPauseMs = 10;
    QCOMPARE(steps.moveSyncFolder(target), moved);

    QCOMPARE(stops, 1);
    QCOMPARE(starts, QList<bool>{true});
    QString diskId, syncId, histId, status, path;
    QVERIFY(SyncDatabase::instance()->getDiskUser(kUser, diskId, syncId, histId, status, path));
    if (moved) {
        QVERIFY(!steps.lastMessage());
        QCOMPARE(path, target);
        QCOMPARE(steps.syncPath, target);
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/a.txt")));
        QVERIFY(!QFileInfo::exists(old));
    } else {
        QVERIFY(steps.lastMessage());
        steps.lastMessage()->okButton()->click();
        QCOMPARE(path, old);
        QVERIFY(QFileInfo::exists(old + QStringLiteral("/a.txt")));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/theirs.txt")));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/a.txt")));
    }
}

TAVO_TEST_MAIN(TestEnvSaveSteps)
#include "tst_envsavesteps.moc"
