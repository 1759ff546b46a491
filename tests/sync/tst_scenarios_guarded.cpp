#include "support/filecontents.h"
#include "support/savewhileopen.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "store/syncdatabase.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Whole passes where the engine removes, replaces, takes over or records a
// local file on a decision it took a moment before (a hash, a server
// request): each step acts only on the file it decided on. A save in
// between is kept; a change that leaves the bytes as they were is no change.
class TestScenariosGuarded : public QObject
{
    Q_OBJECT

private:
    // Both sides hold tree, synced, and the engine replays history at once.
    static bool startSynced(SyncBench &bench, const QString &tree)
    {
        if (!bench.makeBoth(tree) || !bench.initEngine())
            return false;
        bench.engine().historyCatchUpWaitMs = 0;
        return true;
    }

    // The server's whole file and the part a download that ended left.
    static QByteArray wholeContent() { return QByteArray(5000, 'w'); }
    static QByteArray partContent() { return QByteArray(1000, 'w'); }

    // big.bin on the server; locally the first 1000 bytes of it, with the
    // row a download that ended early leaves (state "transfer", the
    // server's revision, the part's size and hash); its history entry not
    // yet replayed.
    static bool leavePartialDownload(SyncBench &bench)
    {
        if (!bench.makeBoth(QStringLiteral("keep.txt=k")) || !bench.makeServer(QStringLiteral("big.bin")))
            return false;
        SyncApiStandIn &api = bench.api();
        if (!api.changeFile(api.idOfPath(QStringLiteral("/big.bin")), wholeContent()))
            return false;
        const QString local = bench.localPath(QStringLiteral("big.bin"));
        QFile file(local);
        if (!file.open(QIODevice::WriteOnly) || file.write(partContent()) != partContent().size())
            return false;
        file.close();
        if (!bench.writeRow(QStringLiteral("/big.bin"), ItemStatus::Transfer))
            return false;
        SyncItem row;
        if (!bench.row(QStringLiteral("/big.bin"), false, row))
            return false;
        row.size = partContent().size();
        row.hash = SyncBench::sha1Hex(partContent());
        row.modified = QFileInfo(local).lastModified();
        return SyncDatabase::instance()->insertItem(bench.diskId(), row);
    }

    // Changes to a file that leave its bytes as they are.
    enum class SameBytes { AccessTimeBack, Mode, Attribute, HardLink, Touch, IdenticalCopy };

    static bool changeKeepingBytes(SameBytes change, const QString &path, const QString &elsewhere)
    {
        const QByteArray name = QFile::encodeName(path);
        switch (change) {
        case SameBytes::AccessTimeBack: {
            // A backup tool reads the file and puts the access time back.
            struct stat before;
            if (::stat(name.constData(), &before) != 0)
                return false;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || file.readAll().isEmpty())
                return false;
            file.close();
            const struct timespec times[2] = {before.st_atim, {0, UTIME_OMIT}};
            return ::utimensat(AT_FDCWD, name.constData(), times, 0) == 0;
        }
        case SameBytes::Mode:
            return ::chmod(name.constData(), 0640) == 0;
        case SameBytes::Attribute:
            return ::setxattr(name.constData(), "user.tag", "blue", 4, 0) == 0;
        case SameBytes::HardLink:
            return ::link(name.constData(), QFile::encodeName(elsewhere).constData()) == 0;
        case SameBytes::Touch:
            return ::utimensat(AT_FDCWD, name.constData(), nullptr, 0) == 0;
        case SameBytes::IdenticalCopy: {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const QByteArray content = file.readAll();
            file.close();
            return saveByRename(path, content);
        }
        }
        return false;
    }

    static void sameBytesRows()
    {
        QTest::addColumn<bool>("full");
        QTest::addColumn<int>("change");
        const struct {
            const char *name;
            SameBytes change;
        } changes[] = {{"access time put back", SameBytes::AccessTimeBack},
                       {"mode", SameBytes::Mode},
                       {"extended attribute", SameBytes::Attribute},
                       {"hard link elsewhere", SameBytes::HardLink},
                       {"touch", SameBytes::Touch},
                       {"identical copy saved over", SameBytes::IdenticalCopy}};
        for (bool full : {true, false}) {
            for (const auto &row : changes)
                QTest::addRow("%s, %s", row.name, full ? "full walk" : "history replay") << full << int(row.change);
        }
    }

private Q_SLOTS:
    void saveBeforeRemoval_data();
    void saveBeforeRemoval();
    void partialDownloadTakenOver_data();
    void partialDownloadTakenOver();
    void saveWhileDeleteIsUndone();
    void saveDuringMergeHash();
    void sameBytesDuringDownload_data();
    void sameBytesDuringDownload();
    void sameBytesDuringUpload_data();
    void sameBytesDuringUpload();
    void readOnlyLinkedFileKeepsItsMode_data();
    void readOnlyLinkedFileKeepsItsMode();
};

void TestScenariosGuarded::saveBeforeRemoval_data()
{
    QTest::addColumn<QString>("gone");   // what the server removes, or "long name"
    QTest::addColumn<bool>("full");
    QTest::newRow("file deleted, full walk") << "/F/doc.txt" << true;
    QTest::newRow("file deleted, history replay") << "/F/doc.txt" << false;
    QTest::newRow("folder deleted, full walk") << "/F" << true;
    QTest::newRow("folder deleted, history replay") << "/F" << false;
    QTest::newRow("renamed to a name too long, history replay") << "long name" << false;
}

// Another device deletes a synced file (or its folder, or renames it to a
// name too long for the disk); the engine hashes the local copy to remove
// only the synced version, and the user saves while it hashes. The save
// stays and goes up.
void TestScenariosGuarded::saveBeforeRemoval()
{
    QFETCH(QString, gone);
    QFETCH(bool, full);
    SyncBench bench;
    QVERIFY(startSynced(bench, QStringLiteral("F/doc.txt=synced words; keep.txt=k")));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    if (gone == QLatin1String("long name"))
        QVERIFY(api.renameItem(api.idOfPath(QStringLiteral("/F/doc.txt")), QString(260, QLatin1Char('n')) + ".txt"));
    else
        QVERIFY(api.removeItem(api.idOfPath(gone)));

    const SaveWhileOpen saving(engine.files, bench.localPath(QStringLiteral("F/doc.txt")), "mine, saved meanwhile");
    engine.hasher.files = &saving;
    const int passes = SyncBench::converge(engine, full);
    engine.hasher.files = &engine.files;
    QVERIFY2(saving.saved, "the engine never hashed the local file");
    QVERIFY2(passes > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(fileContentsBelow(bench.root()).contains(QStringLiteral("mine, saved meanwhile")),
             qPrintable(fileContentsBelow(bench.root()).join(QLatin1Char('|'))));
    QCOMPARE(bench.localContent(QStringLiteral("F/doc.txt")), QByteArray("mine, saved meanwhile"));
    if (gone != QLatin1String("long name")) {
        QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
        QCOMPARE(bench.serverContent(QStringLiteral("F/doc.txt")), QByteArray("mine, saved meanwhile"));
    }
}

void TestScenariosGuarded::partialDownloadTakenOver_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("linked");   // hard-linked to a file outside, else saved over while hashed
    QTest::newRow("saved while hashed, full walk's conflict step") << true << false;
    QTest::newRow("saved while hashed, history replay's resume") << false << false;
    QTest::newRow("linked outside, full walk's conflict step") << true << true;
    QTest::newRow("linked outside, history replay's resume") << false << true;
}

// The part of big.bin a download left: the full walk removes it when it is
// still the part (its hash), the history replay goes on from it. A save
// while it is hashed is the user's and is kept beside the server's file;
// a part that is also a name of a file outside is never written: that file
// keeps its bytes.
void TestScenariosGuarded::partialDownloadTakenOver()
{
    QFETCH(bool, full);
    QFETCH(bool, linked);
    SyncBench bench;
    QVERIFY(leavePartialDownload(bench));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    const QString local = bench.localPath(QStringLiteral("big.bin"));

    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString outsideFile = outside.filePath(QStringLiteral("big.bin"));
    if (linked)
        QVERIFY(::link(QFile::encodeName(local).constData(), QFile::encodeName(outsideFile).constData()) == 0);
    const SaveWhileOpen saving(engine.files, local, "mine, saved meanwhile");
    if (!linked)
        engine.hasher.files = &saving;
    const int passes = SyncBench::converge(engine, full);
    engine.hasher.files = &engine.files;
    QVERIFY2(passes > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    QCOMPARE(bench.localContent(QStringLiteral("big.bin")), wholeContent());
    if (linked) {
        QFile kept(outsideFile);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), partContent());
    } else {
        QVERIFY2(saving.saved, "the engine never hashed the part");
        QCOMPARE(fileContentsBelow(bench.root()),
                 QStringList({"k", "mine, saved meanwhile", QString::fromLatin1(wholeContent())}));
    }
}

// The user deletes doc.txt; another device edited it, so the server's
// version comes back. While the engine asks the server about it, the user
// saves a new doc.txt: the download was decided on no local file, so the
// save is kept beside the server's version. (The history replay's local
// walk asks the server; the full walk reads the server's listing instead.)
void TestScenariosGuarded::saveWhileDeleteIsUndone()
{
    SyncBench bench;
    QVERIFY(startSynced(bench, QStringLiteral("doc.txt=synced words; keep.txt=k")));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    const QString id = api.idOfPath(QStringLiteral("/doc.txt"));
    // Edited elsewhere without a history entry: only the local walk's
    // question to the server finds it.
    SyncApiStandIn::Item edited = api.item(id);
    edited.content = "theirs, edited";
    edited.bytes = edited.content.size();
    edited.hash = SyncBench::sha1Hex(edited.content);
    edited.revision += QStringLiteral("1");
    api.setItem(edited);
    const QString local = bench.localPath(QStringLiteral("doc.txt"));
    QVERIFY(QFile::remove(local));
    bool saved = false;
    api.intercept("*", QStringLiteral("/disk/api/2/metadata/*"), [&](const StandInRequest &) {
        saved = saveByRename(local, "mine, new");
        return std::optional<StandInReply>();
    }, 1, id);

    QVERIFY2(SyncBench::converge(engine, false) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(saved, "the engine never asked the server about the deleted file");
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    QCOMPARE(fileContentsBelow(bench.root()), QStringList({"k", "mine, new", "theirs, edited"}));
}

// Both sides made the same new doc.txt; the history replay hashes the local
// one and finds the server's content, while the user saves other words of
// the same size: the row never records the server's hash (and the save's
// size and time) for the save, which would then never be sent; it is kept
// and sent.
void TestScenariosGuarded::saveDuringMergeHash()
{
    SyncBench bench;
    QVERIFY(startSynced(bench, QStringLiteral("keep.txt=k")));
    SyncManager &engine = bench.engine();
    QVERIFY(bench.makeServer(QStringLiteral("doc.txt=same words")));
    QVERIFY(bench.makeLocal(QStringLiteral("doc.txt=same words")));

    const SaveWhileOpen saving(engine.files, bench.localPath(QStringLiteral("doc.txt")), "other word");
    engine.hasher.files = &saving;
    const int passes = SyncBench::converge(engine, false);
    engine.hasher.files = &engine.files;
    QVERIFY2(saving.saved, "the engine never hashed the local file");
    QVERIFY2(passes > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    QVERIFY2(fileContentsBelow(bench.root()).contains(QStringLiteral("other word")),
             qPrintable(fileContentsBelow(bench.root()).join(QLatin1Char('|'))));
}

void TestScenariosGuarded::sameBytesDuringDownload_data()
{
    sameBytesRows();
}

// While the server's new version of an unchanged synced file downloads, the
// file's metadata changes, or an identical copy is saved over it: the
// bytes are still the synced ones, so the server's version replaces them
// with no conflict copy.
void TestScenariosGuarded::sameBytesDuringDownload()
{
    QFETCH(bool, full);
    QFETCH(int, change);
    SyncBench bench;
    QVERIFY(startSynced(bench, QStringLiteral("doc.txt=synced words; keep.txt=k")));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    QVERIFY(api.changeFile(api.idOfPath(QStringLiteral("/doc.txt")), "theirs, a longer version"));

    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString local = bench.localPath(QStringLiteral("doc.txt"));
    bool changed = false;
    api.intercept("GET", QStringLiteral("/file/d/*"), [&](const StandInRequest &) {
        changed = changeKeepingBytes(SameBytes(change), local, outside.filePath(QStringLiteral("link")));
        return std::optional<StandInReply>();
    });
    QVERIFY2(SyncBench::converge(engine, full) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(changed, "the change was not made during the download");
    QVERIFY2(bench.inSync(QStringLiteral("doc.txt=theirs, a longer version; keep.txt=k")),
             qPrintable(bench.difference()));
    QCOMPARE(fileContentsBelow(bench.root()), QStringList({"k", "theirs, a longer version"}));
}

void TestScenariosGuarded::sameBytesDuringUpload_data()
{
    sameBytesRows();
}

// The same changes while an edit is sent: the bytes are the ones sent, so
// they are sent once.
void TestScenariosGuarded::sameBytesDuringUpload()
{
    QFETCH(bool, full);
    QFETCH(int, change);
    SyncBench bench;
    QVERIFY(startSynced(bench, QStringLiteral("doc.txt=synced words; keep.txt=k")));
    SyncManager &engine = bench.engine();
    QVERIFY(bench.makeLocal(QStringLiteral("doc.txt=mine, a longer edit")));

    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString local = bench.localPath(QStringLiteral("doc.txt"));
    bool changed = false;
    SyncApiStandIn &api = bench.api();
    api.intercept("POST", QStringLiteral("/file/u/*"), [&](const StandInRequest &) {
        changed = changeKeepingBytes(SameBytes(change), local, outside.filePath(QStringLiteral("link")));
        return std::optional<StandInReply>();
    });
    QVERIFY2(SyncBench::converge(engine, full) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(changed, "the change was not made during the upload");
    QVERIFY2(bench.inSync(QStringLiteral("doc.txt=mine, a longer edit; keep.txt=k")), qPrintable(bench.difference()));
    int uploads = 0;
    for (const StandInRequest &request : bench.http().requests())
        uploads += request.path.startsWith(QLatin1String("/file/u/")) ? 1 : 0;
    QCOMPARE(uploads, 1);
}

void TestScenariosGuarded::readOnlyLinkedFileKeepsItsMode_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("full walk") << true;
    QTest::newRow("history replay") << false;
}

// A read-only synced file that is also a name of a file outside: the
// server's version lands by a rename, and the outside file keeps its mode
// and its bytes.
void TestScenariosGuarded::readOnlyLinkedFileKeepsItsMode()
{
    QFETCH(bool, full);
    SyncBench bench;
    QVERIFY(startSynced(bench, QStringLiteral("doc.txt=synced words; keep.txt=k")));
    SyncManager &engine = bench.engine();
    const QString local = bench.localPath(QStringLiteral("doc.txt"));
    QVERIFY(::chmod(QFile::encodeName(local).constData(), 0444) == 0);
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString outsideFile = outside.filePath(QStringLiteral("doc.txt"));
    QVERIFY(::link(QFile::encodeName(local).constData(), QFile::encodeName(outsideFile).constData()) == 0);
    SyncApiStandIn &api = bench.api();
    QVERIFY(api.changeFile(api.idOfPath(QStringLiteral("/doc.txt")), "theirs, a longer version"));

    QVERIFY2(SyncBench::converge(engine, full) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(QStringLiteral("doc.txt=theirs, a longer version; keep.txt=k")),
             qPrintable(bench.difference()));
    struct stat there;
    QVERIFY(::stat(QFile::encodeName(outsideFile).constData(), &there) == 0);
    QCOMPARE(there.st_mode & 07777, mode_t(0444));
    QFile kept(outsideFile);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("synced words"));
}

TAVO_TEST_MAIN(TestScenariosGuarded)
#include "tst_scenarios_guarded.moc"
