#include "support/filebytes.h"
#include "support/filechanges.h"
#include "support/savewhileopen.h"
#include "support/testenvironment.h"
#include "store/filehasher.h"
#include "sync/localstate.h"
#include "sync/asiderecord.h"
#include "sync/syncfolderfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The guarded steps of the sync folder's files, with another program's
// action placed at the system call where the step stands (its look, the end
// of its hash): each step acts only on the file it decided on, keeps
// everything else, and leaves nothing aside.
class TestSyncFolderFiles : public QObject
{
    Q_OBJECT

public:
    enum class StepKind { Remove, Land, Take, Rename };
    enum class Action { SaveByRename, AddBytes, WriteInPlaceKeepingTime, MakeAtTarget, Stop };
    enum class Before { Nothing, Touch, Mode, OtherBytes };

private:
    struct Folder
    {
        QTemporaryDir dir;
        QString root = dir.path();
        SyncFolderFiles files{root};
        FileHasher hasher;

        Folder()
        {
            hasher.pauses = false;
            hasher.files = &files;
            files.hasher = &hasher;
            files.conflictNameOf = [](const QString &path) {
                const QFileInfo info(path);
                return info.completeBaseName() + QStringLiteral(" (kept).") + info.suffix();
            };
        }
        QString path(const QString &relPath) const { return root + QLatin1Char('/') + relPath; }
        // The state a decision reads before its hash, with the hash of the
        // bytes it took the file to hold.
        LocalState decided(const QString &relPath, const QByteArray &bytes) const
        {
            return LocalState::of(files, path(relPath)).withHash(sha1(bytes));
        }
        // Every name below the folder, hidden ones too.
        QStringList names() const
        {
            QStringList found;
            QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                found << it.next().mid(root.size() + 1);
            found.sort();
            return found;
        }
    };

    static QString sha1(const QByteArray &bytes)
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
    }
    static bool touch(const QString &path, qint64 seconds)
    {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    }
    static struct stat statOf(const QString &path)
    {
        struct stat info = {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        return info;
    }
    static bool change(Before before, const QString &path)
    {
        switch (before) {
        case Before::Nothing:
            return true;
        case Before::Touch:
            return touch(path, 1500000000);
        case Before::Mode:
            return ::chmod(QFile::encodeName(path).constData(), 0600) == 0;
        case Before::OtherBytes:
            return writeAll(path, "mine, other") && touch(path, 1500000000);
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase() { platform::ConfinedFolder::setNoReplaceRename(true); }
    void cleanup() { platform::ConfinedFolder::setNoReplaceRename(true); }

    void userActionAtTheStep_data();
    void userActionAtTheStep();
    void stepOutcome_data();
    void stepOutcome();
    void asideEntriesGoBack_data();
    void asideEntriesGoBack();
    void changesWaitForTheFlush_data();
    void changesWaitForTheFlush();
};

Q_DECLARE_METATYPE(TestSyncFolderFiles::StepKind)
Q_DECLARE_METATYPE(TestSyncFolderFiles::Action)
Q_DECLARE_METATYPE(TestSyncFolderFiles::Before)
Q_DECLARE_METATYPE(SyncFolderFiles::StepPoint)

void TestSyncFolderFiles::userActionAtTheStep_data()
{
    QTest::addColumn<StepKind>("step");
    QTest::addColumn<Before>("before");
    QTest::addColumn<SyncFolderFiles::StepPoint>("point");
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("noReplaceFlag");
    using P = SyncFolderFiles::StepPoint;
    for (const bool flag : {true, false}) {
        const char *fs = flag ? "" : ", no no-replace rename";
        QTest::addRow("remove, save by rename at the look%s", fs)
            << StepKind::Remove << Before::Nothing << P::Looked << Action::SaveByRename << flag;
        QTest::addRow("land, save by rename at the look%s", fs)
            << StepKind::Land << Before::Nothing << P::Looked << Action::SaveByRename << flag;
        QTest::addRow("take, save by rename at the look%s", fs)
            << StepKind::Take << Before::Nothing << P::Looked << Action::SaveByRename << flag;
        QTest::addRow("remove a touched file, save by rename at the look%s", fs)
            << StepKind::Remove << Before::Touch << P::Looked << Action::SaveByRename << flag;
        QTest::addRow("remove a touched file, a writer adds bytes during the hash%s", fs)
            << StepKind::Remove << Before::Touch << P::Hashed << Action::AddBytes << flag;
        QTest::addRow("land over a touched file, a writer adds bytes during the hash%s", fs)
            << StepKind::Land << Before::Touch << P::Hashed << Action::AddBytes << flag;
        QTest::addRow("take a file whose mode changed, a writer adds bytes during the hash%s", fs)
            << StepKind::Take << Before::Mode << P::Hashed << Action::AddBytes << flag;
        QTest::addRow("remove a touched file, written in place during the hash, time set back%s", fs)
            << StepKind::Remove << Before::Touch << P::Hashed << Action::WriteInPlaceKeepingTime << flag;
        QTest::addRow("land over a touched file, written in place during the hash, time set back%s", fs)
            << StepKind::Land << Before::Touch << P::Hashed << Action::WriteInPlaceKeepingTime << flag;
        // A rename of the user's file, between its two renames.
        QTest::addRow("rename, save by rename at the old name while aside%s", fs)
            << StepKind::Rename << Before::Nothing << P::Aside << Action::SaveByRename << flag;
        QTest::addRow("rename, a file made at the target while aside%s", fs)
            << StepKind::Rename << Before::Nothing << P::Aside << Action::MakeAtTarget << flag;
    }
}

// The user's action lands in the step's window: the user's bytes stay, at
// the name or (a landing) under a conflict name beside the engine's file,
// and nothing is left aside.
void TestSyncFolderFiles::userActionAtTheStep()
{
    QFETCH(StepKind, step);
    QFETCH(Before, before);
    QFETCH(SyncFolderFiles::StepPoint, point);
    QFETCH(Action, action);
    QFETCH(bool, noReplaceFlag);
    platform::ConfinedFolder::setNoReplaceRename(noReplaceFlag);
    Folder folder;
    const QString doc = folder.path(QStringLiteral("doc.txt"));
    QVERIFY(writeAll(doc, "synced words"));
    QVERIFY(QDir().mkpath(folder.path(QStringLiteral(".tctemp/dl-1"))));
    const QString arrived = folder.path(QStringLiteral(".tctemp/dl-1/doc.txt"));
    if (step == StepKind::Land)
        QVERIFY(writeAll(arrived, "the server's words"));
    const QString target = folder.path(QStringLiteral("renamed.txt"));
    const LocalState decided = folder.decided(QStringLiteral("doc.txt"), "synced words");
    QVERIFY(change(before, doc));

    QByteArray mine;
    bool acted = false;
    folder.files.stepHook = [&](SyncFolderFiles::StepPoint at, const QString &path) {
        if (at != point || path != doc || acted)
            return;
        acted = true;
        if (action == Action::SaveByRename) {
            mine = "mine, saved";
            saveByRename(doc, mine);
        } else if (action == Action::WriteInPlaceKeepingTime) {
            // Same size, and the time it had: only the change time moves.
            mine = "SYNCED words";
            const struct stat was = statOf(doc);
            const int fd = ::open(QFile::encodeName(doc).constData(), O_WRONLY | O_CLOEXEC);
            QVERIFY(fd >= 0 && ::pwrite(fd, mine.constData(), 6, 0) == 6);
            const struct timespec times[2] = {{0, UTIME_OMIT}, was.st_mtim};
            QVERIFY(::futimens(fd, times) == 0);
            ::close(fd);
        } else if (action == Action::MakeAtTarget) {
            mine = "mine, made there";
            QVERIFY(writeAll(target, mine));
        } else {
            mine = "synced words, and more";
            appendTo(doc, ", and more");
        }
    };

    switch (step) {
    case StepKind::Remove:
        QCOMPARE(folder.files.removeAsDecided(decided), SyncFolderFiles::Step::Kept);
        QCOMPARE(readAll(doc), mine);
        break;
    case StepKind::Take:
        QCOMPARE(folder.files.takeAsDecided(decided, arrived), SyncFolderFiles::Step::Kept);
        QCOMPARE(readAll(doc), mine);
        QVERIFY(!QFileInfo::exists(arrived));
        break;
    case StepKind::Land: {
        QString keptAs;
        QVERIFY(folder.files.landAsDecided(arrived, decided, &keptAs));
        QCOMPARE(readAll(doc), QByteArray("the server's words"));
        QCOMPARE(keptAs, folder.path(QStringLiteral("doc (kept).txt")));
        QCOMPARE(readAll(keptAs), mine);
        break;
    }
    case StepKind::Rename:
        // What moved goes on to a free target; a target taken meanwhile
        // sends it back. Either way both files are there, whole.
        if (action == Action::MakeAtTarget) {
            QVERIFY(!folder.files.rename(doc, target));
            QCOMPARE(readAll(doc), QByteArray("synced words"));
            QCOMPARE(readAll(target), mine);
        } else {
            QVERIFY(folder.files.rename(doc, target));
            QCOMPARE(readAll(target), QByteArray("synced words"));
            QCOMPARE(readAll(doc), mine);
        }
        break;
    }
    QVERIFY2(acted, "the step never reached its window");
    const QStringList names = folder.names();
    QVERIFY2(names.filter(QStringLiteral(".~tc")).isEmpty(), qPrintable(names.join(QLatin1Char(' '))));
}

void TestSyncFolderFiles::stepOutcome_data()
{
    QTest::addColumn<StepKind>("step");
    QTest::addColumn<Before>("before");
    QTest::addColumn<bool>("stop");   // the engine stops as the step looks
    QTest::addColumn<bool>("acts");   // the decided file goes (or is landed over)
    QTest::newRow("remove, unchanged") << StepKind::Remove << Before::Nothing << false << true;
    QTest::newRow("remove, touched, same bytes") << StepKind::Remove << Before::Touch << false << true;
    QTest::newRow("remove, mode changed") << StepKind::Remove << Before::Mode << false << true;
    QTest::newRow("remove, other bytes of the same size") << StepKind::Remove << Before::OtherBytes << false << false;
    QTest::newRow("remove, stopped during the bytes check") << StepKind::Remove << Before::Touch << true << false;
    QTest::newRow("land, touched, same bytes") << StepKind::Land << Before::Touch << false << true;
    QTest::newRow("land, stopped during the bytes check") << StepKind::Land << Before::Touch << true << false;
    QTest::newRow("land, stopped, unchanged") << StepKind::Land << Before::Nothing << true << false;
}

// What each step does with a file that is (or holds) the decided one, and
// that a stop during the check of its bytes changes nothing: no conflict
// copy, nothing landed, the file at its name.
void TestSyncFolderFiles::stepOutcome()
{
    QFETCH(StepKind, step);
    QFETCH(Before, before);
    QFETCH(bool, stop);
    QFETCH(bool, acts);
    Folder folder;
    const QString doc = folder.path(QStringLiteral("doc.txt"));
    QVERIFY(writeAll(doc, "synced words"));
    QVERIFY(QDir().mkpath(folder.path(QStringLiteral(".tctemp/dl-1"))));
    const QString arrived = folder.path(QStringLiteral(".tctemp/dl-1/doc.txt"));
    QVERIFY(writeAll(arrived, "the server's words"));
    const LocalState decided = folder.decided(QStringLiteral("doc.txt"), "synced words");
    QVERIFY(change(before, doc));
    const QByteArray was = readAll(doc);
    folder.files.stepHook = [&](SyncFolderFiles::StepPoint at, const QString &) {
        if (stop && at == SyncFolderFiles::StepPoint::Looked)
            folder.hasher.cancel();
    };
    if (stop && before == Before::Nothing)
        folder.hasher.cancel();

    if (step == StepKind::Remove) {
        const SyncFolderFiles::Step done = folder.files.removeAsDecided(decided);
        QCOMPARE(done, acts ? SyncFolderFiles::Step::Done
                            : stop ? SyncFolderFiles::Step::Failed : SyncFolderFiles::Step::Kept);
        QCOMPARE(QFileInfo::exists(doc), !acts);
    } else {
        QString keptAs;
        QCOMPARE(folder.files.landAsDecided(arrived, decided, &keptAs), acts);
        QVERIFY2(keptAs.isEmpty(), qPrintable(keptAs));
        QCOMPARE(QFileInfo::exists(arrived), !acts);
    }
    if (!acts)
        QCOMPARE(readAll(doc), was);
    QStringList expected;
    if (!acts || step == StepKind::Land)
        expected << QStringLiteral("doc.txt");
    const QStringList names = folder.names().filter(QRegularExpression(QStringLiteral("^[^.]")));
    QCOMPARE(names, expected);
    QVERIFY(folder.names().filter(QStringLiteral(".~tc")).isEmpty());
}

void TestSyncFolderFiles::asideEntriesGoBack_data()
{
    // Entries "name=content"; "tc:NAME=..." and "td:NAME=..." stand aside,
    // recorded, for NAME (the replaced form for td), "tc:NAME>TARGET=..."
    // as a rename's on its way to TARGET; after them, "written": written to
    // while aside, "swapped": another file saved over it (not the one
    // recorded), "link:PATH": a second name of it at PATH. "cut:TEXT": the
    // journal began with TEXT, a line cut short, before the records were
    // written; "glued:TEXT" as an earlier run wrote them, without ending it.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("stayed");
    QTest::addColumn<bool>("stop");
    const QString longName = QString(84, QChar(0xD55C)) + QStringLiteral(".txt");   // 256 bytes
    const QString longest = longName.chopped(1) ;                                    // 255
    QTest::newRow("the name is free")
        << QStringList{"tc:doc.txt=mine"} << QStringList{"doc.txt=mine"} << 0 << false;
    QTest::newRow("the name is taken: a conflict name")
        << QStringList{"tc:doc.txt=mine", "doc.txt=theirs"}
        << QStringList{"doc (kept).txt=mine", "doc.txt=theirs"} << 0 << false;
    QTest::newRow("deeper")
        << QStringList{"G/tc:doc.txt=mine", "G/sub/tc:a b.txt=deep"}
        << QStringList{"G/doc.txt=mine", "G/sub/a b.txt=deep"} << 0 << false;
    QTest::newRow("a name of 255 bytes")
        << QStringList{QStringLiteral("tc:%1=mine").arg(longest)} << QStringList{longest + "=mine"} << 0 << false;
    QTest::newRow("name and conflict name taken: stays, recorded, to be tried again")
        << QStringList{"tc:doc.txt=mine", "doc.txt=theirs", "doc (kept).txt=older"}
        << QStringList{"doc (kept).txt=older", "doc.txt=theirs", "aside=mine"} << 1 << false;
    QTest::newRow("a replaced entry, the landing never came: back under its name")
        << QStringList{"td:doc.txt=synced"} << QStringList{"doc.txt=synced"} << 0 << false;
    QTest::newRow("a replaced entry, the landing took the name: removed")
        << QStringList{"td:doc.txt=synced", "doc.txt=theirs"} << QStringList{"doc.txt=theirs"} << 0 << false;
    QTest::newRow("a replaced entry written while aside, the name taken: kept")
        << QStringList{"td:doc.txt=synced", "written", "doc.txt=theirs"}
        << QStringList{"doc (kept).txt=synced, written", "doc.txt=theirs"} << 0 << false;
    QTest::newRow("the engine stops: everything stays, recorded")
        << QStringList{"tc:doc.txt=mine", "G/tc:b.txt=b"} << QStringList{"aside=b", "aside=mine"} << 2 << true;
    // A rename that ended between its two renames: back where its row
    // says it is, or on to its target where a new file took its name.
    QTest::newRow("a rename's entry: back under its name")
        << QStringList{"tc:doc.txt>renamed.txt=mine"} << QStringList{"doc.txt=mine"} << 0 << false;
    QTest::newRow("a rename's entry, its name taken since: on to its target in another folder")
        << QStringList{"tc:doc.txt>G/doc.txt=mine", "doc.txt=new here", "G/g.txt=g"}
        << QStringList{"G/doc.txt=mine", "doc.txt=new here", "G/g.txt=g"} << 0 << false;
    QTest::newRow("a rename's entry, its name and target taken: a conflict name")
        << QStringList{"tc:doc.txt>renamed.txt=mine", "doc.txt=new here", "renamed.txt=theirs"}
        << QStringList{"doc (kept).txt=mine", "doc.txt=new here", "renamed.txt=theirs"} << 0 << false;
    QTest::newRow("a rename's entry, its name taken, its target's folder gone: a conflict name")
        << QStringList{"tc:doc.txt>H/doc.txt=mine", "doc.txt=new here"}
        << QStringList{"doc (kept).txt=mine", "doc.txt=new here"} << 0 << false;
    // Ended between a link at the name and the removal of the aside name.
    QTest::newRow("a rename's entry linked at its target already: the aside name goes")
        << QStringList{"tc:doc.txt>renamed.txt=mine", "link:renamed.txt"} << QStringList{"renamed.txt=mine"} << 0
        << false;
    QTest::newRow("an entry linked at its name already: the aside name goes")
        << QStringList{"tc:doc.txt=mine", "link:doc.txt"} << QStringList{"doc.txt=mine"} << 0 << false;
    // A save took the name between the look and the move: what moved is
    // another file than the one recorded, and it is the user's all the same.
    QTest::newRow("another file than the one recorded: back under its name")
        << QStringList{"tc:doc.txt=mine", "swapped"} << QStringList{"doc.txt=mine, saved over"} << 0 << false;
    QTest::newRow("a rename's entry, another file than the one recorded: back under its name")
        << QStringList{"tc:doc.txt>renamed.txt=mine", "swapped"} << QStringList{"doc.txt=mine, saved over"}
        << 0 << false;
    // The journal ended in a cut line when the records were written.
    QTest::newRow("after a cut entry line")
        << QStringList{"cut:+ 0a1b2c3d 2049 1234", "tc:doc.txt=mine", "G/tc:b.txt=b"}
        << QStringList{"doc.txt=mine", "G/b.txt=b"} << 0 << false;
    QTest::newRow("after a cut drop line")
        << QStringList{"cut:- 0a1b", "tc:doc.txt=mine"} << QStringList{"doc.txt=mine"} << 0 << false;
    QTest::newRow("glued to a cut entry line by an earlier run")
        << QStringList{"glued:+ 0a1b2c3d 2049 1234", "tc:doc.txt=mine", "G/tc:b.txt=b"}
        << QStringList{"doc.txt=mine", "G/b.txt=b"} << 0 << false;
    QTest::newRow("glued to a cut drop line by an earlier run")
        << QStringList{"glued:- 0a1b", "tc:doc.txt>renamed.txt=mine"} << QStringList{"doc.txt=mine"} << 0 << false;
    // Names of the user's in the reserved forms, old and new, never
    // recorded: ordinary files, beside a synced file and without one.
    for (const bool taken : {true, false}) {
        QStringList user{".~td0a1b.doc.txt=a", ".~tc0a1b.doc.txt=b", ".~tdab12cd34=c", ".~tcab12cd34=d"};
        if (taken)
            user << "doc.txt=synced";
        QStringList expected = user;
        expected.sort();
        QTest::addRow("a user's names in the reserved forms, the name %s", taken ? "taken" : "free")
            << user << expected << 0 << false;
    }
}

// What a run that ended in a step's window left aside, and a put-back that
// could not rename, goes back under its name (a conflict name where the
// name is taken); only recorded entries are touched, whatever the names.
void TestSyncFolderFiles::asideEntriesGoBack()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(int, stayed);
    QFETCH(bool, stop);
    Folder folder;
    const QString journal = folder.path(QStringLiteral("../") + QFileInfo(folder.root).fileName() + ".journal");
    QFile::remove(journal);
    const auto cleanup = qScopeGuard([&]() { QFile::remove(journal); });
    QByteArray cut;
    bool glued = false;
    for (const QString &entry : before) {
        if (entry.startsWith(QLatin1String("cut:")) || entry.startsWith(QLatin1String("glued:"))) {
            glued = entry.startsWith(QLatin1String("glued:"));
            cut = entry.section(QLatin1Char(':'), 1).toUtf8();
            QVERIFY(writeAll(journal, cut));
        }
    }
    {
        AsideRecord record;
        record.keepIn(journal);
        QString lastAside;
        for (const QString &entry : before) {
            if (entry.startsWith(QLatin1String("cut:")) || entry.startsWith(QLatin1String("glued:")))
                continue;
            if (entry == QLatin1String("written")) {
                QVERIFY(appendTo(lastAside, ", written"));
                continue;
            }
            if (entry == QLatin1String("swapped")) {
                QVERIFY(saveByRename(lastAside, readAll(lastAside) + ", saved over"));
                continue;
            }
            if (entry.startsWith(QLatin1String("link:"))) {
                QVERIFY(::link(QFile::encodeName(lastAside).constData(),
                               QFile::encodeName(folder.path(entry.mid(5))).constData()) == 0);
                continue;
            }
            QString relPath = entry.section(QLatin1Char('='), 0, 0);
            const QString target = relPath.section(QLatin1Char('>'), 1);
            relPath = relPath.section(QLatin1Char('>'), 0, 0);
            const QByteArray content = entry.section(QLatin1Char('='), 1).toUtf8();
            const QString name = QFileInfo(relPath).fileName();
            const QString in = relPath.contains(QLatin1Char('/')) ? QFileInfo(relPath).path() : QStringLiteral(".");
            const bool aside = name.startsWith(QLatin1String("tc:")) || name.startsWith(QLatin1String("td:"));
            AsideEntry made;
            if (aside) {
                made = AsideEntry::made(QFile::encodeName(in), QFile::encodeName(name.mid(3)), {});
                made.target = QFile::encodeName(target);
                const QByteArray asideName = name.startsWith(QLatin1String("td:")) ? made.replacedName() : made.name();
                relPath = (in == QLatin1String(".") ? QString() : in + QLatin1Char('/')) + QFile::decodeName(asideName);
            }
            const QString path = folder.path(relPath);
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QVERIFY(writeAll(path, content));
            if (aside) {
                platform::ConfinedFolder at;
                QVERIFY(at.open(folder.root));
                made.stamp = at.stampOf(path);
                QVERIFY(record.add(made));
                lastAside = path;
            }
        }
    }
    if (glued) {
        // As a run wrote the journal before the cut line was ended first.
        QByteArray text = readAll(journal);
        if (text.startsWith(cut + '\n'))
            text.remove(cut.size(), 1);
        QVERIFY(writeAll(journal, text));
    }
    folder.files.recordAsidesIn(journal);
    if (stop)
        folder.hasher.cancel();
    QCOMPARE(folder.files.putBackAside(), stayed);
    QStringList found;
    for (const QString &name : folder.names()) {
        if (!QFileInfo(folder.path(name)).isFile())
            continue;
        // A recorded entry's name is the engine's: shown as "aside".
        const bool aside = QRegularExpression(QStringLiteral("(^|/)\\.~t[cd][0-9a-z]{8}$")).match(name).hasMatch()
                           && !before.contains(name + QLatin1Char('=') + QString::fromUtf8(readAll(folder.path(name))));
        found << (aside ? QStringLiteral("aside") : name) + QLatin1Char('=') + QString::fromUtf8(readAll(folder.path(name)));
    }
    found.sort();
    after.sort();
    QCOMPARE(found, after);
    // What stayed is found again by the next run; what went is forgotten.
    AsideRecord again;
    again.keepIn(journal);
    QCOMPARE(int(again.entries().size()), stayed);
    // What stayed still stands for its name: the walks never take it for a
    // deleted entry.
    for (const AsideEntry &entry : again.entries())
        QVERIFY(folder.files.waitsAside(folder.path(QFile::decodeName(entry.originPath()))));
    QVERIFY(!folder.files.waitsAside(folder.path(QStringLiteral("never aside.txt"))));
}

void TestSyncFolderFiles::changesWaitForTheFlush_data()
{
    // change: what the engine does in the folder; waits: whether a flush
    // is owed for it afterwards.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("waits");
    QTest::newRow("a folder made") << QStringLiteral("mkdir") << true;
    QTest::newRow("a file renamed") << QStringLiteral("rename") << true;
    QTest::newRow("a file moved into a folder") << QStringLiteral("move") << true;
    QTest::newRow("a file removed as decided") << QStringLiteral("remove") << true;
    QTest::newRow("an empty folder removed") << QStringLiteral("rmdir") << true;
    QTest::newRow("a look only (control)") << QStringLiteral("look") << false;
    QTest::newRow("a removal that kept a changed file (control)") << QStringLiteral("kept") << false;
}

// Every change the engine makes in the folder waits for flushWritten(),
// which the rows recording it wait for; one flush settles them all.
void TestSyncFolderFiles::changesWaitForTheFlush()
{
    QFETCH(QString, change);
    QFETCH(bool, waits);
    Folder folder;
    QVERIFY(QDir(folder.root).mkpath(QStringLiteral("sub/empty")));
    QVERIFY(writeAll(folder.path(QStringLiteral("a.txt")), "synced"));
    const LocalState decided = folder.decided(QStringLiteral("a.txt"), "synced");
    QVERIFY(!folder.files.hasUnflushedWrites());

    bool done = false;
    if (change == QLatin1String("mkdir")) {
        done = folder.files.makeFolder(folder.path(QStringLiteral("made")));
    } else if (change == QLatin1String("rename")) {
        done = folder.files.rename(folder.path(QStringLiteral("a.txt")), folder.path(QStringLiteral("b.txt")));
    } else if (change == QLatin1String("move")) {
        done = folder.files.rename(folder.path(QStringLiteral("a.txt")), folder.path(QStringLiteral("sub/a.txt")));
    } else if (change == QLatin1String("remove")) {
        done = folder.files.removeAsDecided(decided) == SyncFolderFiles::Step::Done;
    } else if (change == QLatin1String("rmdir")) {
        done = folder.files.removeEmptyFolder(folder.path(QStringLiteral("sub/empty")));
    } else if (change == QLatin1String("look")) {
        done = folder.files.lookAt(folder.path(QStringLiteral("a.txt"))).exists;
    } else if (change == QLatin1String("kept")) {
        QVERIFY(writeAll(folder.path(QStringLiteral("a.txt")), "saved since"));
        done = folder.files.removeAsDecided(decided) == SyncFolderFiles::Step::Kept;
    }
    QVERIFY(done);
    QCOMPARE(folder.files.hasUnflushedWrites(), waits);
    QVERIFY(folder.files.flushWritten());
    QVERIFY(!folder.files.hasUnflushedWrites());
}

TAVO_TEST_MAIN(TestSyncFolderFiles)
#include "tst_syncfolderfiles.moc"
