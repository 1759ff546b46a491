// What the program looks at before and as its application object starts:
// a display to show its windows on, and the toolkit's Korean texts.
#include "store/configstore.h"
#include "support/testenvironment.h"
#include "platform/displaycheck.h"
#include "ui/tray/toolkittranslations.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLibraryInfo>
#include <QProcess>
#include <QTranslator>

namespace {

// Sets the variables for the life of the object and puts them back after.
class Environment
{
public:
    // A null value unsets the variable, while an empty but non-null value sets it empty; whether
    // each variable was set is recorded, so an empty variable is put back as set.
    explicit Environment(const QList<QPair<QByteArray, QByteArray>> &values)
    {
        for (const auto &[name, value] : values) {
            saved.append({name, qgetenv(name.constData()), qEnvironmentVariableIsSet(name.constData())});
            if (value.isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), value);
        }
    }
    // Puts back each saved variable, or unsets it if it had not been set before.
    ~Environment()
    {
        for (const Saved &each : saved) {
            if (each.wasSet)
                qputenv(each.name.constData(), each.value);
            else
                qunsetenv(each.name.constData());
        }
    }

private:
    struct Saved { QByteArray name; QByteArray value; bool wasSet; };
    QList<Saved> saved;
};

// Builds argv the way main receives it: the program name first, then the arguments, then a
// terminating nullptr that argc leaves out, e.g. {"-platform", "offscreen"} gives argc 3; words
// owns the bytes, so the pointers stay valid during the call.
QString check(const QStringList &arguments = {})
{
    QList<QByteArray> words{QByteArrayLiteral("TavoCloud")};
    for (const QString &argument : arguments)
        words << argument.toLocal8Bit();
    QList<char *> argv;
    for (QByteArray &word : words)
        argv << word.data();
    argv << nullptr;
    return platform::missingDisplay(int(words.size()), argv.data());
}

} // namespace

class TestStartupChecks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void display_data();
    void display();
    void programWithoutDisplay();
    void toolkitTexts();
    void programLoadsToolkitTexts();
};

void TestStartupChecks::display_data()
{
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<QByteArray>("session");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("missing");   // empty: the windows can be shown

    // A null array makes Environment unset the variable for that row.
    const QByteArray none;
    // The offscreen platform needs no display, so no problem is reported.
    QTest::newRow("offscreen") << QByteArray("offscreen") << none << none << none << QStringList() << QString();
    QTest::newRow("nothing set") << none << none << none << none << QStringList() << QStringLiteral("DISPLAY is not set");
    QTest::newRow("X asked for, no DISPLAY") << QByteArray("xcb") << none << none << none << QStringList()
                                              << QStringLiteral("DISPLAY is not set");
    // No display server is expected to answer on :97, so this display must be reported as
    // unreachable.
    QTest::newRow("a display no server serves") << none << QByteArray(":97") << none << none << QStringList()
                                                 << QStringLiteral("\":97\" cannot be reached");
    // A Wayland session whose socket name has no compositor behind it must be reported as
    // unreachable.
    QTest::newRow("Wayland session without a compositor")
        << none << none << QByteArray("tavo-test-none") << QByteArray("wayland") << QStringList()
        << QStringLiteral("\"tavo-test-none\" cannot be reached");
    // The command-line platform overrides the empty environment.
    QTest::newRow("-platform offscreen on the command line")
        << none << none << none << none << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")}
        << QString();
}

void TestStartupChecks::display()
{
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, wayland);
    QFETCH(QByteArray, session);
    QFETCH(QStringList, arguments);
    QFETCH(QString, missing);
    // The variables hold only for this row and are restored when environment goes out of scope.
    Environment environment({{"QT_QPA_PLATFORM", platform}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", wayland},
                             {"XDG_SESSION_TYPE", session}});
    const QString problem = check(arguments);
    if (missing.isEmpty()) {
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        return;
    }
    // The message must name both the specific cause and the general "no display".
    QVERIFY2(problem.contains(missing), qPrintable(problem));
    QVERIFY2(problem.contains(QStringLiteral("no display")), qPrintable(problem));
}

// The program itself, started where there is no display: a line on the
// error stream and a failing exit code, never an abort.
void TestStartupChecks::programWithoutDisplay()
{
    // The program is looked for next to the test binary's folder, in ../app.
    const QString program = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../app/TavoCloud"));
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + QStringLiteral(" is not built")));
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // All four variables are removed, so the child has no way to find a display.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        environment.remove(QString::fromLatin1(name));
    client.setProcessEnvironment(environment);
    client.start(program, {});
    QVERIFY(client.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(client.readAllStandardError());
    // A normal exit means the program returned on its own instead of crashing or aborting.
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QVERIFY2(client.exitCode() != 0, qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral("no display")) && errors.contains(QStringLiteral("DISPLAY")),
             qPrintable(errors));
}

void TestStartupChecks::toolkitTexts()
{
    // Missing: nothing installed, the English texts stay.
    QVERIFY(!loadToolkitTranslations(QStringLiteral("/nonexistent/translations")));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));

    // The toolkit's own catalogue (scripts/install-deps.sh installs it): the
    // folder picker's labels and buttons in Korean.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QVERIFY2(QFileInfo::exists(folder + QStringLiteral("/qtbase_ko.qm")),
             qPrintable(folder + QStringLiteral(" holds no qtbase_ko.qm: run scripts/install-deps.sh")));
    QVERIFY(loadToolkitTranslations());
    for (const auto &[context, text] : {std::pair{"QFileDialog", "Look in:"}, std::pair{"QFileDialog", "Directory:"},
                                        std::pair{"QFileDialog", "&Choose"}, std::pair{"QPlatformTheme", "Cancel"}}) {
        const QString shown = QCoreApplication::translate(context, text);
        QVERIFY2(shown != QString::fromLatin1(text), text);
        // Each text must contain at least one Hangul syllable, U+AC00 to U+D7A3, so a changed but
        // non-Korean text fails.
        QVERIFY2(std::any_of(shown.cbegin(), shown.cend(), [](QChar c) { return c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3; }),
                 qPrintable(shown));
    }
}

// The program itself takes the toolkit's Korean texts as its application
// starts: while its first window (the uninstaller's question) waits, the
// catalogue is mapped into the process.
void TestStartupChecks::programLoadsToolkitTexts()
{
    const QString program = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../app/TavoCloud"));
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + QStringLiteral(" is not built")));
    const QString catalogue = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ko.qm");
    QVERIFY2(QFileInfo::exists(catalogue),
             qPrintable(catalogue + QStringLiteral(" is missing: run scripts/install-deps.sh")));
    // Set up, so that the question waits for an answer.
    ConfigStore::instance()->setValue(QStringLiteral("SyncState"), QStringLiteral("true"));
    // The set-up flag is saved to disk so that the child process reads it and its question waits.
    QVERIFY(ConfigStore::instance()->save());

    QProcess client;
    client.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    client.start(program, {QStringLiteral("-unsync")});
    QVERIFY(client.waitForStarted(60000));
    // The test counts the catalogue as loaded when its path appears in the child's memory map
    // under /proc.
    const QString maps = QStringLiteral("/proc/%1/maps").arg(client.processId());
    const auto mapped = [&maps, &catalogue] {
        QFile file(maps);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(QFile::encodeName(catalogue));
    };
    QDeadlineTimer deadline(60000);
    // Polls every 50 ms until the catalogue is mapped, the child exits, or 60 seconds pass.
    while (!mapped() && client.state() == QProcess::Running && !deadline.hasExpired())
        QTest::qWait(50);
    // Checked again after the loop, because the loop may have ended on the deadline or on the
    // exit.
    const bool loaded = mapped();
    const bool ended = client.state() != QProcess::Running;
    // The waiting question would never end by itself, so the child is killed.
    client.kill();
    client.waitForFinished(60000);
    // An early end is reported first, with its error output, since it would also explain a missing
    // map.
    QVERIFY2(!ended, qPrintable(QStringLiteral("the program ended early: ")
                                + QString::fromLocal8Bit(client.readAllStandardError())));
    QVERIFY2(loaded, qPrintable(catalogue + QStringLiteral(" is not loaded by the program")));
}

TAVO_TEST_MAIN(TestStartupChecks)
#include "tst_startupchecks.moc"
