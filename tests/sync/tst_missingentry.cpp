/*
 * Runs scripted histories of sync passes through MissingEntry and checks the verdict it gives a
 * row found missing locally: the user's delete, a wait for an absent drive, or a fetch back. Judge
 * connects a MissingEntry to a DriveWaits and to lambdas over a fixed in-memory tree. Each pass
 * opens a DriveWaits pass with the drives present and absent, lets drives leave, judges the
 * missing rows and holds those the answer asks to hold, then closes the pass. journalNotRead keeps
 * DriveWaits in a JSON file, alters that file, and runs one pass with a fresh Judge reading it.
 */
#include "support/testenvironment.h"
#include "sync/drivewaits.h"
#include "sync/missingentry.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// What a missing entry is, as the passes around it leave the drives inside:
// each row a short history of passes, the last answer compared.
class TestMissingEntry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void judge_data();
    void judge();
    void journalNotRead_data();
    void journalNotRead();
};

// Registered so that a Verdict can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(MissingEntry::Verdict)

namespace {

// The rows of a small tree: a folder F with the file x, the files y, z and
// u (u's download never landed), an empty folder E, and the folder NAS (a
// drive's, its row id the drive's key) with the file n.
QHash<QString, SyncItem> rows()
{
    // The name is the last path segment: for "/F/x", lastIndexOf('/') is 2, so mid(3) gives "x".
    // The other constructor arguments are the same for every row, so rows differ only by id, kind,
    // parent and path.
    const auto row = [](const QString &id, bool isFolder, const QString &parent, const QString &path) {
        SyncItem item(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), isFolder, QStringLiteral("h"), id, parent,
                      1, 0, QString(), ItemStatus::InSync, QDateTime(), QStringLiteral("1"), path);
        return item;
    };
    // Keyed by row id, which is how the lookup lambda in Judge reads it.
    QHash<QString, SyncItem> all;
    all.insert(QStringLiteral("r"), row(QStringLiteral("r"), true, QString(), QStringLiteral("/")));
    all.insert(QStringLiteral("f"), row(QStringLiteral("f"), true, QStringLiteral("r"), QStringLiteral("/F")));
    all.insert(QStringLiteral("x"), row(QStringLiteral("x"), false, QStringLiteral("f"), QStringLiteral("/F/x")));
    all.insert(QStringLiteral("y"), row(QStringLiteral("y"), false, QStringLiteral("r"), QStringLiteral("/y")));
    all.insert(QStringLiteral("z"), row(QStringLiteral("z"), false, QStringLiteral("r"), QStringLiteral("/z")));
    all.insert(QStringLiteral("u"), row(QStringLiteral("u"), false, QStringLiteral("r"), QStringLiteral("/u")));
    all.insert(QStringLiteral("e"), row(QStringLiteral("e"), true, QStringLiteral("r"), QStringLiteral("/E")));
    all.insert(QStringLiteral("nas"), row(QStringLiteral("nas"), true, QStringLiteral("r"), QStringLiteral("/NAS")));
    all.insert(QStringLiteral("n"), row(QStringLiteral("n"), false, QStringLiteral("nas"), QStringLiteral("/NAS/n")));
    // The USB folder and its file m mirror NAS and n for a second drive, "usb", which pass maps to
    // the folder USB.
    all.insert(QStringLiteral("usb"), row(QStringLiteral("usb"), true, QStringLiteral("r"), QStringLiteral("/USB")));
    all.insert(QStringLiteral("m"), row(QStringLiteral("m"), false, QStringLiteral("usb"), QStringLiteral("/USB/m")));
    return all;
}

// The judge over the rows above.
struct Judge
{
    // Members are initialised in declaration order, so waits exists before it is handed to judge.
    DriveWaits waits;
    QHash<QString, SyncItem> tree = rows();
    MissingEntry judge{waits,
                       [this](const QString &id, SyncItem &folder) {
                           // Copies the row with that id into the caller's item and reports
                           // whether it is a folder, so a file's id answers false.
                           folder = tree.value(id);
                           return folder.isFolder;
                       },
                       [this](const SyncItem &folder, const std::function<bool(const SyncItem &)> &visit) {
                           // Visits only rows strictly below the folder: adding '/' keeps "/F"
                           // from matching a "/FX" and leaves out the folder itself, and for the
                           // root the prefix is "//", which no row has. QHash order is
                           // unspecified, and a visitor that returns false ends the walk.
                           for (const SyncItem &row : std::as_const(tree)) {
                               if (row.fullPath.startsWith(folder.fullPath + QLatin1Char('/')) && !visit(row))
                                   return;
                           }
                       },
                       [](const SyncItem &row) { return row.id != QLatin1String("u"); }};

    // Set when a second question about a row got another answer.
    QString askedAgain;

    // One pass: "in:A,B" the drives present, "out:A" those away (the
    // others are no longer recorded), "left:A" one present that leaves
    // during the pass, "gone:y" the rows found missing, in order. The
    // answer for the last one missing.
    MissingEntry::Answer pass(const QString &steps)
    {
        // Steps are split on spaces, and each step is split at its first colon. Any word other
        // than in, out or left goes to gone, and a step with no colon adds no names.
        QStringList present, absent, left, gone;
        for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString what = step.section(QLatin1Char(':'), 0, 0);
            const QStringList names = step.section(QLatin1Char(':'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
            (what == QLatin1String("in") ? present : what == QLatin1String("out") ? absent
                                                   : what == QLatin1String("left") ? left
                                                                                   : gone) += names;
        }
        // Maps each drive named in or out to its folder: nas to NAS, usb to USB, and any other
        // name to itself. A has no row of that name. A drive named only in left gets no folder.
        QHash<QString, QString> folders;
        for (const QString &drive : present + absent)
            folders.insert(drive, drive == QLatin1String("nas")   ? QStringLiteral("NAS")
                                  : drive == QLatin1String("usb") ? QStringLiteral("USB")
                                                                  : drive);
        // The pass is opened before any drive leaves or any row is judged, and it is closed only
        // after all of them.
        waits.startPass(present, absent, folders);
        for (const QString &drive : std::as_const(left))
            waits.driveLeft(drive);
        // Stays default-constructed if the pass names no missing row.
        MissingEntry::Answer answer;
        for (const QString &id : std::as_const(gone)) {
            const SyncItem row = tree.value(id);
            answer = judge.judge(row);
            // Asking again answers the same; holding is a step of its own.
            const MissingEntry::Answer again = judge.judge(row);
            // Only the last mismatch is kept as the message, and judge() fails if any mismatch
            // occurred.
            if (again.verdict != answer.verdict || again.hold != answer.hold)
                askedAgain = QStringLiteral("asked again, %1 answered %2")
                                 .arg(id, QLatin1String(MissingEntry::name(again.verdict)));
            // The hold comes after both questions, so it affects later rows and passes but not the
            // repeated question.
            if (answer.hold)
                waits.hold(row, answer.drives);
        }
        // A drive that left during the pass was present at the start but is not at the end: with
        // "in:A left:A", A opens present and closes absent.
        for (const QString &drive : std::as_const(left))
            present.removeAll(drive);
        waits.endPass(present, true, folders);
        return answer;
    }
};

} // namespace

void TestMissingEntry::judge_data()
{
    QTest::addColumn<QString>("passes");
    QTest::addColumn<MissingEntry::Verdict>("expected");
    using V = MissingEntry::Verdict;

    QTest::newRow("nothing left: the user's delete") << "in:A | in:A gone:y" << V::UsersDelete;
    // Pass one records A present. In pass two A is away and y is missing, so y waits.
    QTest::newRow("a drive left since the last pass") << "in:A | out:A gone:y" << V::WaitsForDrive;
    QTest::newRow("a drive left during the pass") << "in:A | in:A left:A gone:y" << V::WaitsForDrive;
    // z is missing only in the third pass, after a pass already saw A away, so the answer is the
    // user's delete.
    QTest::newRow("away since an earlier pass: the user's delete") << "in:A | out:A | out:A gone:z" << V::UsersDelete;
    QTest::newRow("still away: it waits") << "in:A | out:A gone:y | out:A gone:y" << V::WaitsForDrive;
    QTest::newRow("back without it: fetched back") << "in:A | out:A gone:y | in:A gone:y" << V::FetchBack;
    // The pass with A back and nothing missing comes between the wait and the final question,
    // which turns the answer from a fetch back into the user's delete.
    QTest::newRow("settled by a walk with the drive back") << "in:A | out:A gone:y | in:A | in:A gone:y"
                                                           << V::UsersDelete;
    QTest::newRow("below a folder that waits") << "in:A | out:A gone:f | out:A gone:x" << V::WaitsForDrive;
    QTest::newRow("below a folder back without it") << "in:A | out:A gone:f | in:A gone:x" << V::FetchBack;
    QTest::newRow("a folder of no files back without it") << "in:A | out:A gone:e | in:A gone:e" << V::UsersDelete;
    QTest::newRow("two drives left, one back") << "in:A,B | out:A,B gone:y | in:A out:B gone:y"
                                               << V::WaitsForDrive;
    QTest::newRow("two drives left, the other back") << "in:A,B | out:A,B gone:y | in:B out:A gone:y"
                                                     << V::WaitsForDrive;
    QTest::newRow("two drives left, both back without it") << "in:A,B | out:A,B gone:y | in:A,B gone:y"
                                                           << V::FetchBack;
    // The last pass names no drive, so A is no longer recorded when y is judged again.
    QTest::newRow("its drive's record ended") << "in:A | out:A gone:y | gone:y" << V::FetchBack;
    QTest::newRow("one of its drives' records ended, the other away")
        << "in:A,B | out:A,B gone:y | out:B gone:y" << V::WaitsForDrive;
    // nas maps to the folder NAS, so the missing row is that drive's own folder.
    QTest::newRow("the folder of a drive whose record ended") << "in:nas | out:nas | gone:nas" << V::FetchBack;
    QTest::newRow("below the folder of a drive whose record ended") << "in:nas | out:nas | gone:n" << V::FetchBack;
    QTest::newRow("never landed here: not held") << "in:A | out:A gone:u" << V::UsersDelete;
    // A folder goes only once nothing below it waits.
    QTest::newRow("a folder above a file that waits, the drive away") << "in:A | out:A gone:x | out:A gone:f"
                                                                      << V::WaitsForDrive;
    QTest::newRow("a folder above a file that waits, the drive back without it")
        << "in:A | out:A gone:x | in:A gone:f" << V::FetchBack;
    QTest::newRow("a folder above a file that waited, settled by a walk")
        << "in:A | out:A gone:x | in:A | in:A gone:f" << V::UsersDelete;
    // Drives that leave in one window share it.
    QTest::newRow("two drives left together, one back: missing on it")
        << "in:nas,usb | out:nas,usb | in:nas out:usb gone:n" << V::WaitsForDrive;
    QTest::newRow("two drives left together, one back, a pass saw it: the user's delete")
        << "in:nas,usb | out:nas,usb | in:nas out:usb | in:nas out:usb gone:n" << V::UsersDelete;
    QTest::newRow("two drives left together, both back without it")
        << "in:nas,usb | out:nas,usb | in:nas out:usb gone:n | in:nas,usb gone:n" << V::FetchBack;
    // Unlike the row "two drives left together", nas left alone in pass two, so the window in
    // which usb left does not cover it.
    QTest::newRow("two drives left apart, one back: missing on it")
        << "in:nas,usb | in:usb out:nas | out:nas,usb | in:nas out:usb gone:n" << V::UsersDelete;
    QTest::newRow("a drive left alone, back: missing on it") << "in:nas | out:nas | in:nas gone:n" << V::UsersDelete;
    // A record that ends in the pass that finds its drive gone.
    QTest::newRow("its drive's record ended at once") << "in:A | gone:y" << V::FetchBack;
    QTest::newRow("its drive's record ended at once, a folder") << "in:A | gone:f" << V::FetchBack;
}

void TestMissingEntry::judge()
{
    QFETCH(QString, passes);
    QFETCH(MissingEntry::Verdict, expected);

    Judge judge;
    judge.waits.keepIn(QString());
    MissingEntry::Answer answer;
    // Every '|' segment is one pass on the same Judge, so DriveWaits state carries from pass to
    // pass. Only the last answer is kept.
    for (const QString &pass : passes.split(QLatin1Char('|')))
        answer = judge.pass(pass);
    QVERIFY2(judge.askedAgain.isEmpty(), qPrintable(judge.askedAgain));
    QVERIFY2(answer.verdict == expected,
             qPrintable(QStringLiteral("%1 (%2)").arg(QLatin1String(MissingEntry::name(answer.verdict)), answer.reason)));
}

void TestMissingEntry::journalNotRead_data()
{
    // journal: what becomes of the journal before the restart; after: the
    // pass then, with the row it finds missing.
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("after");
    QTest::addColumn<MissingEntry::Verdict>("expected");
    using V = MissingEntry::Verdict;

    // Three rows for each fate of the journal. In every fate other than kept, z is expected to get
    // y's verdicts: it waits while A is away and is fetched back once A returns, instead of being
    // the user's delete.
    for (const char *journal : {"kept", "cut", "emptied", "removed", "of another folder"}) {
        const bool kept = qstrcmp(journal, "kept") == 0;
        QTest::addRow("%s, the row that waited", journal) << journal << "out:A gone:y" << V::WaitsForDrive;
        QTest::addRow("%s, another row", journal) << journal << "out:A gone:z"
                                                  << (kept ? V::UsersDelete : V::WaitsForDrive);
        QTest::addRow("%s, another row, the drive back", journal)
            << journal << "in:A gone:z" << (kept ? V::UsersDelete : V::FetchBack);
    }
    // This fate falls through to the branch that adds a wait for z on G, a drive no pass records.
    QTest::newRow("a wait for a drive never recorded") << "a wait for G" << "in:A gone:z" << V::UsersDelete;
}

// The client restarts while a row waits for a drive away, with the journal
// of what waits as it was left.
void TestMissingEntry::journalNotRead()
{
    QFETCH(QString, journal);
    QFETCH(QString, after);
    QFETCH(MissingEntry::Verdict, expected);

    QTemporaryDir dir;
    // The journal lives in a temporary directory that is removed when the test ends.
    const QString path = dir.filePath(QStringLiteral("drive-waits.json"));
    {
        // Scoped so this Judge is destroyed before its journal is edited. Its passes are: A
        // present, then A away with y missing and held, then A still away.
        Judge before;
        before.waits.keepIn(path);
        before.pass(QStringLiteral("in:A"));
        before.pass(QStringLiteral("out:A gone:y"));
        before.pass(QStringLiteral("out:A"));
    }
    QFile file(path);
    QVERIFY2(file.exists(), "no journal kept while a drive is recorded");
    if (journal == QLatin1String("cut")) {
        // Halving the size cuts the JSON part-way through.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(file.size() / 2));
    } else if (journal == QLatin1String("emptied")) {
        QVERIFY(file.resize(0));
    } else if (journal == QLatin1String("removed")) {
        QVERIFY(file.remove());
    } else if (journal != QLatin1String("kept")) {
        // The two remaining fates parse the journal, edit the object, and rewrite the file
        // truncated.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        if (journal == QLatin1String("of another folder")) {
            // The journal then names another sync folder.
            state.insert(QStringLiteral("syncFolder"), QStringLiteral("/elsewhere/TavoCloud"));
        } else {
            // Adds a wait for z on drive G alongside the entries already kept.
            QJsonArray list = state.value(QStringLiteral("waits")).toArray();
            list.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("z")},
                                    {QStringLiteral("drives"), QJsonArray{QStringLiteral("G")}}});
            state.insert(QStringLiteral("waits"), list);
        }
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(QJsonDocument(state).toJson()) > 0);
    }
    // Closes any handle the branches left open before the fresh Judge reads the path.
    file.close();

    // A new Judge, with a new DriveWaits reading the same path, stands in for the restarted
    // client. Its single pass gives the answer compared.
    Judge later;
    later.waits.keepIn(path);
    const MissingEntry::Answer answer = later.pass(after);
    QVERIFY2(answer.verdict == expected,
             qPrintable(QStringLiteral("%1 (%2)").arg(QLatin1String(MissingEntry::name(answer.verdict)), answer.reason)));
}

TAVO_TEST_MAIN(TestMissingEntry)
#include "tst_missingentry.moc"
