#include "support/filebytes.h"
#include "support/filechanges.h"
#include "support/filecontents.h"
#include "support/passchild.h"
#include "support/savewhileopen.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "store/syncdatabase.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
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

    // Every name below root that a guarded step left aside: the reserved
    // names in the folders and what lies in a ".tctemp" besides landings.
    static QStringList leftAside(const QString &root)
    {
        QStringList found;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (it.fileName().startsWith(QLatin1String(".~t")) || it.fileName().startsWith(QLatin1String("aside-")))
                found << path.mid(root.size());
        }
        return found;
    }

private Q_SLOTS:
    void userActionAtTheStep_data();
    void userActionAtTheStep();
    void stopDuringTheBytesCheck_data();
    void stopDuringTheBytesCheck();
    void folderRenamedWhileAside_data();
    void folderRenamedWhileAside();
    void killedWhileAside_data();
    void killedWhileAside();
    void serverRemovesFolderWithTctempContent_data();
    void serverRemovesFolderWithTctempContent();
    void removalNeedsNoRoomAndStaysOwed_data();
    void removalNeedsNoRoomAndStaysOwed();
    void resolveConflictUsesOnlyTheHashedEntry();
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

void TestScenariosGuarded::userActionAtTheStep_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("serverDeletes");   // else the server changes the file
    QTest::addColumn<QString>("action");
    for (bool full : {true, false}) {
        const char *way = full ? "full walk" : "history replay";
        for (bool deletes : {true, false}) {
            const char *what = deletes ? "server deleted" : "server changed";
            QTest::addRow("%s, save by rename at the step's look, %s", what, way)
                << full << deletes << "save at the look";
            QTest::addRow("%s, a writer adds bytes during the step's hash, %s", what, way)
                << full << deletes << "bytes added";
        }
        QTest::addRow("server changed, same-size save right after the landing, %s", way)
            << full << false << "save after the landing";
    }
}

// The user's action placed at the guarded step's own window, in a whole
// pass: the user's bytes are never removed, replaced or recorded as the
// server's; they stay, and end up on the server.
void TestScenariosGuarded::userActionAtTheStep()
{
    QFETCH(bool, full);
    QFETCH(bool, serverDeletes);
    QFETCH(QString, action);
    SyncBench bench;
    QVERIFY(startSynced(bench, QStringLiteral("doc.txt=synced words; keep.txt=k")));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    const QByteArray theirs = "theirs, a longer version";
    if (serverDeletes)
        QVERIFY(api.removeItem(api.idOfPath(QStringLiteral("/doc.txt"))));
    else
        QVERIFY(api.changeFile(api.idOfPath(QStringLiteral("/doc.txt")), theirs));
    const QString local = bench.localPath(QStringLiteral("doc.txt"));

    // The step hashes only a file whose metadata moved after the decision:
    // a touch while the walk hashes it.
    const ActAtOpen touching(engine.files, local, [&local]() {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(local).constData(), times, 0);
    });
    if (action == QLatin1String("bytes added"))
        engine.hasher.files = &touching;
    QByteArray mine;
    engine.files.stepHook = [&](SyncFolderFiles::StepPoint point, const QString &path) {
        if (path != local || !mine.isEmpty())
            return;
        if (action == QLatin1String("save at the look") && point == SyncFolderFiles::StepPoint::Looked) {
            mine = "mine, saved at the look";
            saveByRename(local, mine);
        } else if (action == QLatin1String("bytes added") && point == SyncFolderFiles::StepPoint::Hashed) {
            mine = "synced words, and more";
            appendTo(local, ", and more");
        } else if (action == QLatin1String("save after the landing") && point == SyncFolderFiles::StepPoint::Landed) {
            mine = QByteArray(theirs.size(), 'm');
            saveByRename(local, mine);
        }
    };
    const int passes = SyncBench::converge(engine, full);
    engine.files.stepHook = nullptr;
    engine.hasher.files = &engine.files;
    QVERIFY2(!mine.isEmpty(), "the step never reached its window");
    QVERIFY2(passes > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    const QStringList contents = fileContentsBelow(bench.root());
    QVERIFY2(contents.contains(QString::fromUtf8(mine)), qPrintable(contents.join(QLatin1Char('|'))));
    if (!serverDeletes && action != QLatin1String("save after the landing"))
        QVERIFY2(contents.contains(QString::fromUtf8(theirs)), qPrintable(contents.join(QLatin1Char('|'))));
    QCOMPARE(leftAside(bench.root()), QStringList());
}

void TestScenariosGuarded::stopDuringTheBytesCheck_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("full walk") << true;
    QTest::newRow("history replay") << false;
}

// The engine stops while the step checks the bytes of a touched file the
// server changed: nothing changes (no conflict copy of bytes the server
// has, nothing lands); the next engine brings the server's version alone.
void TestScenariosGuarded::stopDuringTheBytesCheck()
{
    QFETCH(bool, full);
    SyncBench bench;
    QVERIFY(startSynced(bench, QStringLiteral("doc.txt=synced words; keep.txt=k")));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    QVERIFY(api.changeFile(api.idOfPath(QStringLiteral("/doc.txt")), "theirs, a longer version"));
    const QString local = bench.localPath(QStringLiteral("doc.txt"));
    const ActAtOpen touching(engine.files, local, [&local]() {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(local).constData(), times, 0);
    });
    engine.hasher.files = &touching;
    bool stopped = false;
    engine.files.stepHook = [&](SyncFolderFiles::StepPoint point, const QString &path) {
        if (point == SyncFolderFiles::StepPoint::Looked && path == local && !stopped) {
            stopped = true;
            engine.stop();
        }
    };
    engine.sync(full, true, true);
    engine.files.stepHook = nullptr;
    engine.hasher.files = &engine.files;
    QVERIFY2(stopped, "the step never looked at the file");
    QCOMPARE(fileContentsBelow(bench.root()), QStringList({"k", "synced words"}));
    QCOMPARE(leftAside(bench.root()), QStringList());

    SyncManager &next = bench.newEngine();
    QVERIFY(bench.initEngine());
    next.historyCatchUpWaitMs = 0;
    QVERIFY2(SyncBench::converge(next, full) > 0, qPrintable(SyncBench::convergeFailure(next)));
    QVERIFY2(bench.inSync(QStringLiteral("doc.txt=theirs, a longer version; keep.txt=k")),
             qPrintable(bench.difference()));
    QCOMPARE(fileContentsBelow(bench.root()), QStringList({"k", "theirs, a longer version"}));
}

void TestScenariosGuarded::folderRenamedWhileAside_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("serverDeletes");
    for (bool full : {true, false}) {
        QTest::addRow("server deleted, %s", full ? "full walk" : "history replay") << full << true;
        QTest::addRow("server changed, %s", full ? "full walk" : "history replay") << full << false;
    }
}

// The user renames the folder F to G in the moment its file is aside: the
// step ends in G (removed there, or back there), and nothing stays aside.
void TestScenariosGuarded::folderRenamedWhileAside()
{
    QFETCH(bool, full);
    QFETCH(bool, serverDeletes);
    SyncBench bench;
    QVERIFY(startSynced(bench, QStringLiteral("F/doc.txt=synced words; keep.txt=k")));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    if (serverDeletes)
        QVERIFY(api.removeItem(api.idOfPath(QStringLiteral("/F/doc.txt"))));
    else
        QVERIFY(api.changeFile(api.idOfPath(QStringLiteral("/F/doc.txt")), "theirs, a longer version"));
    const QString local = bench.localPath(QStringLiteral("F/doc.txt"));
    bool renamed = false;
    engine.files.stepHook = [&](SyncFolderFiles::StepPoint point, const QString &path) {
        if (point == SyncFolderFiles::StepPoint::Aside && path == local && !renamed)
            renamed = QDir().rename(bench.localPath(QStringLiteral("F")), bench.localPath(QStringLiteral("G")));
    };
    const int passes = SyncBench::converge(engine, full);
    engine.files.stepHook = nullptr;
    QVERIFY2(renamed, "the file was never aside");
    QVERIFY2(passes > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    QCOMPARE(leftAside(bench.root()), QStringList());
    QVERIFY(QFileInfo(bench.localPath(QStringLiteral("G"))).isDir());
    if (serverDeletes)
        QCOMPARE(fileContentsBelow(bench.root()), QStringList({"k"}));
    else
        QVERIFY(fileContentsBelow(bench.root()).contains(QStringLiteral("theirs, a longer version")));
}

void TestScenariosGuarded::killedWhileAside_data()
{
    QTest::addColumn<QString>("serverChange");   // "deletes", "changes" doc.txt or "adds" new.txt
    QTest::addColumn<bool>("touched");           // doc.txt's metadata moved since it was synced
    QTest::addColumn<QString>("killAt");         // the step point, on the file the server changed
    QTest::addColumn<bool>("plain");             // no no-replace rename and no links
    QTest::addColumn<QStringList>("contents");   // every file's bytes afterwards
    const QString theirs = QStringLiteral("theirs, a longer version");
    const QString synced = QStringLiteral("synced words");
    const QString added = QStringLiteral("new words");
    for (const bool plain : {false, true}) {
        const char *fs = plain ? ", no no-replace rename and no links" : "";
        // Recorded, not yet moved: nothing is aside, the step comes again.
        QTest::addRow("removal of a file the server deleted, recorded%s", fs)
            << "deletes" << false << "recorded" << plain << QStringList{"k"};
        QTest::addRow("landing over the synced file, recorded%s", fs)
            << "changes" << false << "recorded" << plain << QStringList{"k", theirs};
        // Killed before the moved entry was compared: it goes back under its
        // name and is compared with its row again, which still describes
        // the synced version; the landing replaces that one, no copy.
        QTest::addRow("removal of a file the server deleted, aside%s", fs)
            << "deletes" << false << "aside" << plain << QStringList{"k"};
        QTest::addRow("landing over the synced file, aside%s", fs)
            << "changes" << false << "aside" << plain << QStringList{"k", theirs};
        QTest::addRow("landing over a touched file, aside%s", fs)
            << "changes" << true << "aside" << plain << QStringList{"k", theirs};
        QTest::addRow("landing over a placeholder, aside%s", fs)
            << "adds" << false << "aside" << plain << QStringList{"k", added, synced};
        // Marked as the decided entry, the landing not yet done: it goes
        // back as the synced file its row still describes, and the new
        // version comes again; no copy.
        QTest::addRow("landing over the synced file, marked%s", fs)
            << "changes" << false << "marked" << plain << QStringList{"k", theirs};
        QTest::addRow("landing over a touched file, marked%s", fs)
            << "changes" << true << "marked" << plain << QStringList{"k", theirs};
        // Killed once the download took the name: what lay aside was the
        // decided entry, which the landing replaced; no copy of it.
        QTest::addRow("landing over the synced file, landed%s", fs)
            << "changes" << false << "landed" << plain << QStringList{"k", theirs};
        QTest::addRow("landing over a touched file, landed%s", fs)
            << "changes" << true << "landed" << plain << QStringList{"k", theirs};
        QTest::addRow("landing over a placeholder, landed%s", fs)
            << "adds" << false << "landed" << plain << QStringList{"k", added, synced};
    }
}

// The engine is killed in the moment a step has the file aside, or has
// just landed the download over it: the next run puts back or clears what
// lay aside before it acts, and ends in sync with the server, with nothing
// left aside and nothing lost.
void TestScenariosGuarded::killedWhileAside()
{
    QFETCH(QString, serverChange);
    QFETCH(bool, touched);
    QFETCH(QString, killAt);
    QFETCH(bool, plain);
    QFETCH(QStringList, contents);
    if (plain)
        qputenv("TAVO_PLAIN_RENAMES", "1");
    const auto plainGone = qScopeGuard([]() { qunsetenv("TAVO_PLAIN_RENAMES"); });
    SyncBench bench;
    PassChild child(bench, QStringLiteral("aside"));
    QVERIFY(child.makeLocal(QStringLiteral("F/doc.txt=synced words; keep.txt=k")));
    QVERIFY2(child.run(120000), qPrintable(child.output()));
    SyncApiStandIn &api = bench.api();
    const QString id = api.idOfPath(QStringLiteral("/F/doc.txt"));
    QVERIFY(!id.isEmpty());
    QString changed = QStringLiteral("doc.txt");
    if (serverChange == QLatin1String("deletes")) {
        QVERIFY(api.removeItem(id));
    } else if (serverChange == QLatin1String("changes")) {
        QVERIFY(api.changeFile(id, "theirs, a longer version"));
    } else {
        QVERIFY(!api.addFile(api.idOfPath(QStringLiteral("/F")), QStringLiteral("new.txt"), "new words").isEmpty());
        changed = QStringLiteral("new.txt");
    }
    if (touched) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(child.localPath(QStringLiteral("F/doc.txt"))).constData(),
                            times, 0) == 0);
    }

    // A new file gets its empty placeholder in a walk of the whole tree.
    QVERIFY(child.killedAtStep(killAt + QLatin1Char(':') + changed, serverChange == QLatin1String("adds")));

    QVERIFY2(child.run(120000), qPrintable(child.output()));
    QCOMPARE(leftAside(child.root()), QStringList());
    QCOMPARE(child.localTree(), bench.serverTree());
    QCOMPARE(fileContentsBelow(child.root()), contents);
}

void TestScenariosGuarded::serverRemovesFolderWithTctempContent_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("content");
    for (bool full : {true, false}) {
        const char *way = full ? "full walk" : "history replay";
        QTest::addRow("an entry left aside, %s", way) << full << "aside-k3x9q0p" << "mine, left aside";
        QTest::addRow("a file of the user's, %s", way) << full << "notes.txt" << "my notes";
    }
}

// Another device removes F, whose ".tctemp" holds more than the engine's
// landings: that entry comes back into F as a conflict copy, so F stays
// and the entry goes up; nothing of it is removed.
void TestScenariosGuarded::serverRemovesFolderWithTctempContent()
{
    QFETCH(bool, full);
    QFETCH(QString, entry);
    QFETCH(QString, content);
    SyncBench bench;
    QVERIFY(startSynced(bench, QStringLiteral("F/doc.txt=synced words; keep.txt=k")));
    QVERIFY(bench.makeLocal(QStringLiteral("F/.tctemp/%1=%2; F/.tctemp/dl-old111/part=a landing")
                                .arg(entry, content)));
    SyncApiStandIn &api = bench.api();
    QVERIFY(api.removeItem(api.idOfPath(QStringLiteral("/F"))));
    QVERIFY2(SyncBench::converge(bench.engine(), full) > 0, qPrintable(SyncBench::convergeFailure(bench.engine())));
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    QStringList expected{content, QStringLiteral("k")};
    expected.sort();
    QCOMPARE(fileContentsBelow(bench.root()), expected);
    QVERIFY(!QFileInfo::exists(bench.localPath(QStringLiteral("F/.tctemp/dl-old111"))));
}

void TestScenariosGuarded::removalNeedsNoRoomAndStaysOwed_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("obstacle");
    for (bool full : {true, false}) {
        const char *way = full ? "full walk" : "history replay";
        QTest::addRow(".tctemp is a file, %s", way) << full << "file";
        QTest::addRow(".tctemp is a link, %s", way) << full << "link";
        QTest::addRow("the file system is full, %s", way) << full << "full";
        QTest::addRow("the removal fails once, %s", way) << full << "immutable";
    }
}

// Another device deletes F/doc.txt. Removing it takes no room (a full file
// system, a ".tctemp" of the user's in the way change nothing), and a
// removal that fails stays owed: that pass does not succeed, the next one
// removes the file, and it never goes back to the server as new.
void TestScenariosGuarded::removalNeedsNoRoomAndStaysOwed()
{
    QFETCH(bool, full);
    QFETCH(QString, obstacle);
    SyncBench bench;
    const QString folder = bench.localPath(QStringLiteral("F"));
    QVERIFY(QDir().mkpath(folder));
    bool mounted = false;
    const auto unmount = qScopeGuard([&]() {
        if (mounted)
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    });
    if (obstacle == QLatin1String("full")) {
        mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=1m,nr_inodes=12") == 0;
        if (!mounted)
            QSKIP("mounting a small file system is refused here");
    }
    QVERIFY(startSynced(bench, QStringLiteral("F/doc.txt=synced words; F/other.txt=o; keep.txt=k")));
    const QString local = bench.localPath(QStringLiteral("F/doc.txt"));
    const QString tctemp = bench.localPath(QStringLiteral("F/.tctemp"));
    if (obstacle == QLatin1String("file")) {
        QVERIFY(writeAll(tctemp, "mine"));
    } else if (obstacle == QLatin1String("link")) {
        QVERIFY(::symlink("../elsewhere", QFile::encodeName(tctemp).constData()) == 0);
    } else if (obstacle == QLatin1String("full")) {
        // Every inode taken by names the service never syncs.
        int made = 0;
        while (made < 64 && writeAll(bench.localPath(QStringLiteral("F/~filler%1").arg(made)), QByteArray()))
            ++made;
        QVERIFY2(!QDir().mkdir(bench.localPath(QStringLiteral("F/probe"))), "the file system is not full");
    } else {
        QVERIFY(setImmutable(local, true));
    }
    // A failed check must not leave a file that nobody can remove.
    const auto unfreeze = qScopeGuard([&local] { setImmutable(local, false); });
    SyncApiStandIn &api = bench.api();
    QVERIFY(api.removeItem(api.idOfPath(QStringLiteral("/F/doc.txt"))));
    SyncManager &engine = bench.engine();
    if (obstacle == QLatin1String("immutable")) {
        QVERIFY(!engine.sync(full, true, true));
        QVERIFY(!engine.sync(false, true, true));
        QVERIFY(QFileInfo::exists(local));
        QVERIFY2(api.idOfPath(QStringLiteral("/F/doc.txt")).isEmpty(), "the file went back to the server");
        QVERIFY(setImmutable(local, false));
    }
    QVERIFY2(SyncBench::converge(engine, full) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(QStringLiteral("F/other.txt=o; keep.txt=k")), qPrintable(bench.difference()));
    QVERIFY(!QFileInfo::exists(local));
    if (obstacle == QLatin1String("file"))
        QCOMPARE(readAll(tctemp), QByteArray("mine"));
}

// The walks hash the local file under one spelling and hand the step the
// name of another (a letter-case variant): a hash that is not of the entry
// the step acts on is not used; that entry is hashed itself, and its bytes,
// changed here, are kept.
void TestScenariosGuarded::resolveConflictUsesOnlyTheHashedEntry()
{
    SyncBench bench;
    QVERIFY(startSynced(bench, QStringLiteral("Doc.txt=synced words; keep.txt=k")));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    QVERIFY(api.renameItem(api.idOfPath(QStringLiteral("/Doc.txt")), QStringLiteral("doc.txt")));
    const QString local = bench.localPath(QStringLiteral("Doc.txt"));
    QVERIFY(writeAll(local, "mine, other!"));
    const LocalState otherSpelling = LocalState::of(engine.files, bench.localPath(QStringLiteral("doc.txt")));
    LocalState left;
    QVERIFY(engine.resolveConflict(QStringLiteral("/doc.txt"),
                                   otherSpelling.withHash(SyncBench::sha1Hex("synced words")), &left));
    QVERIFY2(fileContentsBelow(bench.root()).contains(QStringLiteral("mine, other!")),
             qPrintable(fileContentsBelow(bench.root()).join(QLatin1Char('|'))));
}

TAVO_TEST_MAIN(TestScenariosGuarded)
#include "tst_scenarios_guarded.moc"
