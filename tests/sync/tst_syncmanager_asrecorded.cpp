#include "store/syncdatabase.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

// A synced folder the user deleted locally goes on the server only while
// the server's folder is still what the rows recorded. The full walk (which
// finds the local folder gone) and the local walk (which finds the row
// without its entry) decide by one rule: each row runs both and expects the
// same outcome from each.
class TestSyncManagerAsRecorded : public QObject
{
    Q_OBJECT

private:
    // The next listing of a stand-in folder, with its count changed and
    // extra entries.
    static void alterListing(SyncBench &bench, const QString &folderPath, const QVariantList &extra, int countDelta)
    {
        SyncApiStandIn &api = bench.api();
        const QString folderId = api.idOfPath(folderPath);
        api.intercept(
            "GET", QStringLiteral("/disk/api/2/metadata/%1/").arg(folderId),
            [&api, folderId, extra, countDelta](const StandInRequest &) {
                QVariantMap info = api.metaInfo(folderId);
                QVariantList contents;
                for (const SyncApiStandIn::Item &child : api.children(folderId))
                    contents.append(api.metaInfo(child.id));
                contents.append(extra);
                info.insert(QStringLiteral("contents"), contents);
                info.insert(QStringLiteral("countContents"), contents.size() + countDelta);
                return std::optional<StandInReply>(StandInReply::json(
                    QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("metaInfo"), info}}).toJson()));
            });
    }

    static bool applyServerState(SyncBench &bench, const QString &state)
    {
        SyncApiStandIn &api = bench.api();
        if (state == QLatin1String("unchanged"))
            return true;
        if (state == QLatin1String("edited"))
            return api.changeFile(api.idOfPath("/docs/sub/b.txt"), "edited");
        if (state == QLatin1String("same bytes, new revision")) {
            const QString id = api.idOfPath("/docs/sub/b.txt");
            const QString before = api.item(id).revision;
            return api.changeFile(id, "b") && api.item(id).revision != before;
        }
        if (state == QLatin1String("new file"))
            return bench.makeServer("docs/sub/new.txt=n");
        if (state == QLatin1String("new empty folder"))
            return bench.makeServer("docs/sub/empty/");
        if (state == QLatin1String("folder gone while looked at")) {
            bench.failStatus(QStringLiteral("/disk/api/2/metadata/%1/").arg(api.idOfPath("/docs/sub")), 404);
            return true;
        }
        if (state == QLatin1String("listing fails")) {
            bench.failStatus(QStringLiteral("/disk/api/2/metadata/%1/").arg(api.idOfPath("/docs/sub")), 500);
            return true;
        }
        if (state == QLatin1String("entry without id")) {
            alterListing(bench, "/docs", {QVariantMap{{"name", "noid.txt"}, {"type", "F"}, {"size", 1}}}, 0);
            return true;
        }
        // Another device's move or rename wins over the delete here, as it
        // does for a file.
        if (state == QLatin1String("moved by another device"))
            return bench.makeServer("elsewhere/") && api.moveItem(api.idOfPath("/docs"), api.idOfPath("/elsewhere"));
        if (state == QLatin1String("renamed by another device"))
            return api.renameItem(api.idOfPath("/docs"), QStringLiteral("docs2"));
        if (state == QLatin1String("count above the entries")) {
            alterListing(bench, "/docs", {}, 1);
            return true;
        }
        return false;
    }

private Q_SLOTS:
    void deletedFolder_data();
    void deletedFolder();
};

void TestSyncManagerAsRecorded::deletedFolder_data()
{
    QTest::addColumn<QString>("serverState");
    QTest::addColumn<bool>("fullWalk");   // else the local walk
    QTest::addColumn<bool>("deleted");    // the server's folder goes
    // Where a full walk brings the kept folder down (after the local walk's
    // own pass); empty: not looked at.
    QTest::addColumn<QString>("keptAt");

    const struct {
        const char *state;
        bool deleted;
        const char *keptAt = "";
    } cases[] = {
        {"unchanged", true},
        {"edited", false},
        {"new file", false},
        // The same content under a new revision loses nobody's work.
        {"same bytes, new revision", true},
        // Made by another device: a change, even without a file in it.
        {"new empty folder", false},
        // Nothing is left there to keep.
        {"folder gone while looked at", true},
        // What is there cannot be told: nothing is deleted unseen.
        {"listing fails", false},
        {"count above the entries", false},
        // The walks drop such an entry and never make a row for it.
        {"entry without id", true},
        {"moved by another device", false, "elsewhere/docs"},
        {"renamed by another device", false, "docs2"},
    };
    for (const auto &c : cases) {
        QTest::addRow("%s, full walk", c.state)
            << QString::fromLatin1(c.state) << true << c.deleted << QString::fromLatin1(c.keptAt);
        QTest::addRow("%s, local walk", c.state)
            << QString::fromLatin1(c.state) << false << c.deleted << QString::fromLatin1(c.keptAt);
    }
}

void TestSyncManagerAsRecorded::deletedFolder()
{
    QFETCH(QString, serverState);
    QFETCH(bool, fullWalk);
    QFETCH(bool, deleted);
    QFETCH(QString, keptAt);

    SyncBench bench;
    QVERIFY(bench.makeBoth("keep.txt=k; docs/a.txt=a; docs/sub/b.txt=b"));
    QVERIFY(bench.initEngine());
    const QString folderId = bench.api().idOfPath("/docs");
    QVERIFY(bench.vanish("docs"));
    QVERIFY(applyServerState(bench, serverState));

    SyncManager &engine = bench.engine();
    SyncItem root = bench.rootItem();
    const bool walked = fullWalk ? engine.syncServerFolder(root) : engine.syncLocalFolder(root);
    bench.api().clearFailures();

    // A folder the local walk keeps comes back with the full walk it asks
    // for; the full walk brings it back at once.
    const bool asked = !fullWalk && !deleted && engine.result.code == SyncCode::FullSyncNeeded;
    QVERIFY2(walked || asked,
             qPrintable(QStringLiteral("code %1: %2").arg(engine.result.code).arg(engine.result.message)));
    const bool serverHasFolder = bench.api().hasItem(folderId);
    QVERIFY2(serverHasFolder != deleted,
             qPrintable(QStringLiteral("the server's folder was %1").arg(serverHasFolder ? "kept" : "deleted")));
    QVERIFY(!bench.api().idOfPath("/keep.txt").isEmpty());
    SyncItem row;
    if (deleted) {
        QVERIFY(!bench.row("/docs", true, row));
        QVERIFY(!bench.row("/docs/sub/b.txt", false, row));
    } else if (!keptAt.isEmpty()) {
        if (!fullWalk)
            QVERIFY2(engine.syncServerFolder(root), qPrintable(engine.result.message));
        QVERIFY(QFileInfo(bench.localPath(keptAt + QStringLiteral("/sub/b.txt"))).isFile());
        QVERIFY(bench.api().hasItem(folderId));
    } else if (fullWalk) {
        QVERIFY(QFileInfo(bench.localPath("docs")).isDir());
    }
}

TAVO_TEST_MAIN(TestSyncManagerAsRecorded)
#include "tst_syncmanager_asrecorded.moc"
