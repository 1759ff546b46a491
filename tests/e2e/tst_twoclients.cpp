#include "common/utility.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "support/testenvironment.h"
#include "ui/setup/syncwizardbasedialog.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <cstdio>
#include <memory>

#ifndef TAVO_LOCALCLOUD_PROGRAM
#error "TAVO_LOCALCLOUD_PROGRAM names the local cloud program"
#endif
#ifndef TAVO_CLIENT_PROGRAM
#error "TAVO_CLIENT_PROGRAM names the client program"
#endif

namespace {

// Waits for an event on success paths: they end as soon as it comes, and a
// sanitizer build on a loaded machine has needed over 200 s for one round.
const int kWaitMs = 300000;
const char kAccount[] = "e2e";
const char kPrepareArgument[] = "--prepare-profile";

// --- the profile child --------------------------------------------------------
//
// Run as "<this program> --prepare-profile <id> <sync folder> <PC name>" in the
// XDG homes of one client, with the password in TAVO_E2E_PASSWORD: signs in
// and registers the PC and its folder through the set-up wizard's own code,
// leaving the profile as a completed set-up does (settings, stored token,
// device and folder rows). Exit 0 when the set-up completed.
int prepareProfile(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: %s <id> <folder> <name>\n", kPrepareArgument);
        return 1;
    }
    const QString id = arguments.at(2);
    QString password = qEnvironmentVariable("TAVO_E2E_PASSWORD");

    SyncWizardBaseDialog::Actions actions;
    actions.openFolder = [](const QUrl &) {};
    actions.startSync = [] {};
    SyncWizardBaseDialog::setActions(actions);

    // What the sign-in page does with its fields: the token login, then the
    // account check of the folder page.
    if (!TavoSession::instance()->tokenLogin(id, password, false)) {
        std::fprintf(stderr, "sign-in refused: %s\n", qPrintable(TavoSession::instance()->lastError()));
        return 2;
    }
    password.fill(QLatin1Char('\0'));
    SyncWizardBaseDialog *wizard = SyncWizardBaseDialog::instance();
    wizard->signInPage()->setUserId(id);
    if (const int code = wizard->showPage(1)) {
        std::fprintf(stderr, "account check failed: %d\n", code);
        return 3;
    }
    wizard->setSyncTarget(arguments.at(4), arguments.at(3));
    wizard->completeSetup();
    if (wizard->lastMessage() || ConfigStore::instance()->value(QStringLiteral("SyncState")) != QLatin1String("true")) {
        std::fprintf(stderr, "set-up did not complete\n");
        return 4;
    }
    return 0;
}

// --- the test -----------------------------------------------------------------

QByteArray sha1Of(const QString &path)
{
    return fileSha1(path).toHex();
}

QStringList sorted(QStringList entries)
{
    entries.sort();
    return entries;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Two real clients on one real local cloud, each in homes of its own and
// signed in through its stored session: whatever is done in one sync folder
// must arrive in the other, and back.
class TestTwoClients : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void firstToSecond();
    void secondToFirst();
    void folderRenameTravelsAsARename();

private:
    struct Client
    {
        QString home;
        QString folder;
        std::unique_ptr<QProcess> process;
    };

    QProcessEnvironment environmentOf(const Client &client) const;
    bool prepare(Client &client, const QString &name);
    bool startClient(Client &client);
    // Every entry below folder: "name/" for folders, else the content's
    // SHA-1 (cached while size and time stay).
    QMap<QString, QByteArray> tree(const QString &folder);
    bool sameTrees();
    QString difference();
    QString logTail(const Client &client) const;
    // The client's log text from byte `from` of its newest log on.
    QString logSince(const Client &client, qint64 from) const;
    // The toasts a log says were shown: "toast 0xNN <arg1> | <arg2>".
    static QStringList toastsIn(const QString &log);
    qint64 logSize(const Client &client) const;

    static void write(const QString &path, const QByteArray &content);

    QString root;
    QString password;
    QString config;
    std::unique_ptr<QProcess> cloud;
    QByteArray cloudOutput;
    Client first;
    Client second;
    struct Hashed
    {
        qint64 size;
        qint64 modified;
        QByteArray sha1;
    };
    QHash<QString, Hashed> hashes;
};

void TestTwoClients::initTestCase()
{
    root = TestEnvironment::instance()->makeFolder(QStringLiteral("e2e"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/cloud")));

    // The account's password comes from a file, as run-client.sh gives it.
    password = QString::fromLatin1(QByteArray::number(QRandomGenerator::system()->generate64(), 36));
    const QString passwordFile = root + QStringLiteral("/password");
    write(passwordFile, password.toLatin1() + '\n');

    cloud = std::make_unique<QProcess>();
    cloud->setProcessChannelMode(QProcess::MergedChannels);
    cloud->start(QStringLiteral(TAVO_LOCALCLOUD_PROGRAM),
                 {QStringLiteral("--data"), root + QStringLiteral("/cloud"), QStringLiteral("--http-port"),
                  QStringLiteral("0"), QStringLiteral("--push-port"), QStringLiteral("0"), QStringLiteral("--account"),
                  QString::fromLatin1(kAccount), QStringLiteral("--password-file"), passwordFile,
                  QStringLiteral("--write-config"), root + QStringLiteral("/default.cfg")});
    QByteArray output;
    QTRY_VERIFY2_WITH_TIMEOUT((output += cloud->readAll()).contains("serving"), output.constData(), kWaitMs);
    cloudOutput = output;
    QFile written(root + QStringLiteral("/default.cfg"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    config = QString::fromUtf8(written.readAll());
    QVERIFY(config.contains(QLatin1String("127.0.0.1:")));

    first.home = root + QStringLiteral("/first");
    second.home = root + QStringLiteral("/second");
    QVERIFY(prepare(first, QStringLiteral("first-pc")));
    QVERIFY(prepare(second, QStringLiteral("second-pc")));
    QVERIFY(startClient(first));
    QVERIFY(startClient(second));
}

void TestTwoClients::cleanupTestCase()
{
    for (Client *client : {&first, &second}) {
        if (client->process) {
            client->process->kill();
            client->process->waitForFinished(kWaitMs);
        }
    }
    if (cloud) {
        cloud->kill();
        cloud->waitForFinished(kWaitMs);
    }
}

QProcessEnvironment TestTwoClients::environmentOf(const Client &client) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), client.home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), client.home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), client.home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), client.home + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("HOME"), client.home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return environment;
}

bool TestTwoClients::prepare(Client &client, const QString &name)
{
    for (const char *folder : {"/data/Tavo/TavoCloud", "/config", "/cache", "/runtime"}) {
        if (!QDir().mkpath(client.home + QLatin1String(folder)))
            return false;
    }
    QFile::setPermissions(client.home + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    write(client.home + QStringLiteral("/data/Tavo/TavoCloud/default.cfg"), config.toUtf8());
    client.folder = client.home + QStringLiteral("/Tavo 싱크");

    QProcess child;
    QProcessEnvironment environment = environmentOf(client);
    environment.insert(QStringLiteral("TAVO_E2E_PASSWORD"), password);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kPrepareArgument), QString::fromLatin1(kAccount), client.folder, name});
    if (!child.waitForFinished(kWaitMs) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        child.kill();
        qWarning("preparing %s failed (%d): %s", qPrintable(name), child.exitCode(), child.readAll().constData());
        return false;
    }
    return QFileInfo(client.folder).isDir();
}

bool TestTwoClients::startClient(Client &client)
{
    client.process = std::make_unique<QProcess>();
    client.process->setProcessEnvironment(environmentOf(client));
    client.process->setProcessChannelMode(QProcess::MergedChannels);
    client.process->setStandardOutputFile(client.home + QStringLiteral("/output.txt"));
    client.process->start(QStringLiteral(TAVO_CLIENT_PROGRAM), QStringList());
    return client.process->waitForStarted(kWaitMs);
}

void TestTwoClients::write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qWarning("cannot write %s", qPrintable(path));
}

QMap<QString, QByteArray> TestTwoClients::tree(const QString &folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = path.mid(folder.size() + 1);
        if (info.isDir()) {
            entries.insert(relative + QLatin1Char('/'), QByteArray());
            continue;
        }
        const qint64 modified = info.lastModified().toMSecsSinceEpoch();
        Hashed &known = hashes[path];
        if (known.sha1.isEmpty() || known.size != info.size() || known.modified != modified)
            known = Hashed{info.size(), modified, sha1Of(path)};
        entries.insert(relative, known.sha1);
    }
    return entries;
}

bool TestTwoClients::sameTrees()
{
    if (first.process->state() != QProcess::Running || second.process->state() != QProcess::Running)
        return false;
    // Names and sizes first: a file still arriving is not hashed on every poll.
    const auto sizes = [](const QString &folder) {
        QMap<QString, qint64> entries;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            entries.insert(path.mid(folder.size()), it.fileInfo().isDir() ? -1 : it.fileInfo().size());
        }
        return entries;
    };
    return sizes(first.folder) == sizes(second.folder) && tree(first.folder) == tree(second.folder);
}

QString TestTwoClients::difference()
{
    const QMap<QString, QByteArray> a = tree(first.folder);
    const QMap<QString, QByteArray> b = tree(second.folder);
    QStringList lines;
    for (auto it = a.begin(); it != a.end(); ++it) {
        if (!b.contains(it.key()))
            lines << QStringLiteral("only in the first: ") + it.key();
        else if (b.value(it.key()) != it.value())
            lines << QStringLiteral("differs: ") + it.key();
    }
    for (auto it = b.begin(); it != b.end(); ++it) {
        if (!a.contains(it.key()))
            lines << QStringLiteral("only in the second: ") + it.key();
    }
    for (const Client *client : {&first, &second}) {
        if (client->process->state() != QProcess::Running)
            lines << QStringLiteral("a client ended: ") + client->home;
        lines << logTail(*client);
    }
    return lines.join(QLatin1Char('\n'));
}

QString TestTwoClients::logTail(const Client &client) const
{
    const QDir data(client.home + QStringLiteral("/data/Tavo/TavoCloud"));
    const QStringList logs = data.entryList({QStringLiteral("log_*.txt")}, QDir::Files, QDir::Name);
    QString text;
    if (!logs.isEmpty())
        readTextFile(data.filePath(logs.last()), text);
    return QStringLiteral("--- log of %1 ---\n").arg(client.home) + text.right(4000);
}

#define TAVO_WAIT_SAME() QTRY_VERIFY2_WITH_TIMEOUT(sameTrees(), qPrintable(difference()), kWaitMs)

// Changes in the first folder, many at a time (each pass of a client takes
// seconds); after each round the second folder must hold exactly the same
// entries and contents.
void TestTwoClients::firstToSecond()
{
    const QString a = first.folder;
    // Files, a tree of folders made at once, Korean names, a big file.
    write(a + QStringLiteral("/notes.txt"), "first words\n");
    QVERIFY(QDir().mkpath(a + QStringLiteral("/tree/one/two/three")));
    QVERIFY(QDir().mkpath(a + QStringLiteral("/tree/side")));
    write(a + QStringLiteral("/tree/top.txt"), "top");
    write(a + QStringLiteral("/tree/one/two/middle.txt"), "middle");
    write(a + QStringLiteral("/tree/one/two/three/deep.txt"), "deep");
    write(a + QStringLiteral("/tree/side/empty.txt"), QByteArray());
    write(a + QStringLiteral("/한글 이름의 파일.txt"), QStringLiteral("안녕하세요").toUtf8());
    QVERIFY(QDir().mkpath(a + QStringLiteral("/사진/여름")));
    write(a + QStringLiteral("/사진/여름/바다.txt"), "sea");
    QByteArray big(50 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(34).fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / int(sizeof(quint32)));
    const QByteArray bigSha1 = QCryptographicHash::hash(big, QCryptographicHash::Sha1).toHex();
    // Written beside the folder and moved in whole: a client that reads it
    // while it is still being written sends it again, which costs time only.
    write(root + QStringLiteral("/big.bin"), big);
    big.clear();
    QVERIFY(QFile::rename(root + QStringLiteral("/big.bin"), a + QStringLiteral("/big.bin")));
    TAVO_WAIT_SAME();
    // Exactly these: no conflict copies, nothing lost.
    QCOMPARE(tree(second.folder).keys(),
             sorted({"big.bin", "notes.txt", "tree/", "tree/one/", "tree/one/two/", "tree/one/two/middle.txt",
                     "tree/one/two/three/", "tree/one/two/three/deep.txt", "tree/side/", "tree/side/empty.txt",
                     "tree/top.txt", "한글 이름의 파일.txt", "사진/", "사진/여름/", "사진/여름/바다.txt"}));
    QCOMPARE(tree(second.folder).value(QStringLiteral("big.bin")), bigSha1);
    QCOMPARE(contentOf(second.folder + QStringLiteral("/한글 이름의 파일.txt")), QStringLiteral("안녕하세요").toUtf8());

    // An edit, a rename, a move, and a file and a folder with its tree
    // deleted.
    write(a + QStringLiteral("/notes.txt"), "first words, then more\n");
    QVERIFY(QFile::rename(a + QStringLiteral("/한글 이름의 파일.txt"), a + QStringLiteral("/이름을 바꾼 파일.txt")));
    QVERIFY(QFile::rename(a + QStringLiteral("/tree/top.txt"), a + QStringLiteral("/tree/side/moved.txt")));
    QVERIFY(QFile::remove(a + QStringLiteral("/tree/side/empty.txt")));
    QVERIFY(QDir(a + QStringLiteral("/tree/one")).removeRecursively());
    TAVO_WAIT_SAME();
    QCOMPARE(tree(second.folder).keys(),
             sorted({"big.bin", "notes.txt", "tree/", "tree/side/", "tree/side/moved.txt", "이름을 바꾼 파일.txt",
                     "사진/", "사진/여름/", "사진/여름/바다.txt"}));
    QCOMPARE(contentOf(second.folder + QStringLiteral("/notes.txt")), QByteArray("first words, then more\n"));
    QCOMPARE(contentOf(second.folder + QStringLiteral("/tree/side/moved.txt")), QByteArray("top"));
}

// The same kinds of change made in the second folder, in one round.
void TestTwoClients::secondToFirst()
{
    const QString b = second.folder;
    write(b + QStringLiteral("/from second.txt"), "second");
    QVERIFY(QDir().mkpath(b + QStringLiteral("/둘째/안쪽")));
    write(b + QStringLiteral("/둘째/안쪽/파일.txt"), "inside");
    write(b + QStringLiteral("/사진/여름/바다.txt"), "a changed sea");
    QVERIFY(QFile::rename(b + QStringLiteral("/tree"), b + QStringLiteral("/나무")));
    QVERIFY(QFile::rename(b + QStringLiteral("/notes.txt"), b + QStringLiteral("/사진/notes.txt")));
    QVERIFY(QFile::remove(b + QStringLiteral("/big.bin")));
    TAVO_WAIT_SAME();
    QCOMPARE(tree(first.folder).keys(),
             sorted({"from second.txt", "둘째/", "둘째/안쪽/", "둘째/안쪽/파일.txt", "나무/", "나무/side/",
                     "나무/side/moved.txt", "이름을 바꾼 파일.txt", "사진/", "사진/notes.txt", "사진/여름/",
                     "사진/여름/바다.txt"}));
    QCOMPARE(contentOf(first.folder + QStringLiteral("/사진/여름/바다.txt")), QByteArray("a changed sea"));
    QCOMPARE(contentOf(first.folder + QStringLiteral("/사진/notes.txt")), QByteArray("first words, then more\n"));
}

QStringList TestTwoClients::toastsIn(const QString &log)
{
    QStringList toasts;
    static const QRegularExpression line(QStringLiteral("(toast 0x[0-9a-f]{2} .*)$"),
                                         QRegularExpression::MultilineOption);
    for (QRegularExpressionMatchIterator it = line.globalMatch(log); it.hasNext();)
        toasts.append(it.next().captured(1));
    return toasts;
}

QString TestTwoClients::logSince(const Client &client, qint64 from) const
{
    const QDir data(client.home + QStringLiteral("/data/Tavo/TavoCloud"));
    const QStringList logs = data.entryList({QStringLiteral("log_*.txt")}, QDir::Files, QDir::Name);
    QFile file(logs.isEmpty() ? QString() : data.filePath(logs.last()));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(qMin(from, file.size())))
        return QString();
    return QString::fromUtf8(file.readAll());
}

qint64 TestTwoClients::logSize(const Client &client) const
{
    const QDir data(client.home + QStringLiteral("/data/Tavo/TavoCloud"));
    const QStringList logs = data.entryList({QStringLiteral("log_*.txt")}, QDir::Files, QDir::Name);
    return logs.isEmpty() ? 0 : QFileInfo(data.filePath(logs.last())).size();
}

// A folder renamed on one PC arrives on the other through the history as a
// rename: neither PC's pass fails on the entries the cloud wrote, and no PC
// falls back to walking the whole disk.
void TestTwoClients::folderRenameTravelsAsARename()
{
    const QString a = first.folder;
    QVERIFY(QDir().mkpath(a + QStringLiteral("/프로젝트/src/깊은/더깊은")));
    write(a + QStringLiteral("/프로젝트/src/깊은/파일.txt"), "file");
    write(a + QStringLiteral("/프로젝트/src/깊은/더깊은/끝.txt"), "end");
    TAVO_WAIT_SAME();
    // Both PCs done with that round: nothing new in their logs for a while.
    // Each look watches for 3 s and is taken once per try: a wait that
    // looked again after it had succeeded (as QTRY_VERIFY does) would fail
    // on a late line in that extra look.
    const auto settle = [this] {
        QElapsedTimer waited;
        waited.start();
        do {
            const qint64 before = logSize(first) + logSize(second);
            QTest::qWait(3000);
            if (logSize(first) + logSize(second) == before)
                return true;
        } while (waited.elapsed() < kWaitMs);
        return false;
    };
    QVERIFY2(settle(), "the clients' logs never stayed unchanged for 3 s");
    const qint64 firstFrom = logSize(first);
    const qint64 secondFrom = logSize(second);
    cloudOutput += cloud->readAll();
    const qsizetype cloudFrom = cloudOutput.size();

    QVERIFY(QFile::rename(a + QStringLiteral("/프로젝트/src/깊은"), a + QStringLiteral("/프로젝트/src/deep")));
    TAVO_WAIT_SAME();
    QCOMPARE(tree(second.folder).value(QStringLiteral("프로젝트/src/deep/더깊은/끝.txt")),
             QCryptographicHash::hash("end", QCryptographicHash::Sha1).toHex());
    QVERIFY(!tree(second.folder).contains(QStringLiteral("프로젝트/src/깊은/")));
    // A failed pass and the full walk after it come within seconds.
    QVERIFY2(settle(), "the clients' logs never stayed unchanged for 3 s");
    for (const auto &[client, from] : {std::pair{&first, firstFrom}, std::pair{&second, secondFrom}}) {
        const QString log = logSince(*client, from);
        QVERIFY2(!log.contains(QLatin1String("sync error =")), qPrintable(log.right(4000)));
        QVERIFY2(!log.contains(QLatin1String("h: failed")), qPrintable(log.right(4000)));
    }
    // What each PC told its user. The engine sends a folder's new name as
    // its files' moves into new folders and the old folder's delete, and a
    // pass lists only what it changed because of the server: the PC that
    // renamed shows nothing; the other one shows the folders added, the
    // files moved in (added or renamed) and the old folders deleted, and
    // never a file deleted or modified, which would mean a lost copy.
    const QStringList firstToasts = toastsIn(logSince(first, firstFrom));
    QVERIFY2(firstToasts.isEmpty(), qPrintable(firstToasts.join(QLatin1Char('\n'))));
    const QStringList secondToasts = toastsIn(logSince(second, secondFrom));
    const QString shown = secondToasts.join(QLatin1Char('\n'));
    static const QRegularExpression added(QStringLiteral("^toast 0x0[1-3] .*"));
    static const QRegularExpression deleted(QStringLiteral("^toast 0x1[6-8] .*"));
    static const QRegularExpression listed(QStringLiteral("^toast 0x(0[1-6]|1[0-2]|1[6-8]) (.*) \\| (.*)$"));
    QVERIFY2(secondToasts.indexOf(added) >= 0, qPrintable(shown));
    QVERIFY2(secondToasts.indexOf(deleted) >= 0, qPrintable(shown));
    for (const QString &toast : secondToasts) {
        const QRegularExpressionMatch match = listed.match(toast);
        QVERIFY2(match.hasMatch(), qPrintable(shown));
        // Counts, or paths inside the renamed folder's old or new place.
        for (const QString &argument : {match.captured(2), match.captured(3)}) {
            bool count = false;
            argument.toInt(&count);
            QVERIFY2(argument.isEmpty() || count || argument.contains(QStringLiteral("/프로젝트/src/deep"))
                         || argument.contains(QStringLiteral("/프로젝트/src/깊은")),
                     qPrintable(shown));
        }
    }
    cloudOutput += cloud->readAll();
    const QByteArray cloudLines = cloudOutput.mid(cloudFrom);
    QVERIFY2(!cloudLines.contains("starts a full sync"), cloudLines.constData());
}

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], kPrepareArgument) == 0)
        return prepareProfile(argc, argv);
    TestEnvironment environment;
    QApplication app(argc, argv);
    TestTwoClients test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_twoclients.moc"
