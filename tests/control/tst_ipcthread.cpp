/*
 * Tests IPCThread and the shell status helpers shellReply and shellRelativePath. A request is
 * "path|command" and its reply is "path|letter". FakeRows keeps sync rows in memory and hands
 * shellReply lookup callbacks, so the replies can be checked without a database or socket. The
 * socket cases put rows into SyncDatabase under "disk", which cleanup removes after each case, and
 * start an IPCThread on a real folder. They connect with retries through connectTo and read
 * NUL-ended frames with readFrame: first a "1|root" greeting, then one reply per request, in
 * order, plus change notices on a second socket that carries no replies.
 */
#include "control/ipcthread.h"
#include "control/shellstatus.h"
#include "store/syncdatabase.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QRegularExpression>

#include <sys/stat.h>

class TestIpcThread : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void replies_data();
    void replies();
    void relativePaths_data();
    void relativePaths();
    void roundTripOverSocket();
    void overlongRequestGetsEmptyReply();
    void noticesReachListeners();
    void secondChannelIsRefusedWhileOneServes();
};

namespace {

// Absolute root that every request in the in-memory cases is checked against.
const QString kRoot = QStringLiteral("/home/u/Cloud");

SyncItem row(const QString &id, const QString &parentId, const QString &fullPath, bool isFolder,
             int status, int shared = 0)
{
    // The name is the text after the last '/', so the root row "/" gets an empty name.
    const QString name = fullPath.mid(fullPath.lastIndexOf('/') + 1);
    return SyncItem(name, isFolder, "abc", id, parentId, 1, shared, QString(), status,
                    QDateTime::fromMSecsSinceEpoch(1000), "r", fullPath);
}

// The rows of the table's sync folder, kept in memory.
struct FakeRows {
    // Keys are paths relative to the root, such as "/share" or "/a.txt", not absolute ones.
    QHash<QString, SyncItem> folders;   // by relative path
    QHash<QString, SyncItem> files;
    // Relative paths that isIgnored reports, whether or not they also have a row.
    QSet<QString> ignored;

    void add(const SyncItem &item) { (item.isFolder ? folders : files).insert(item.fullPath, item); }

    ShellStatusLookup lookup() const
    {
        ShellStatusLookup lookup;
        lookup.isFolder = [this](const QString &path) {
            // This takes an absolute path: anything outside kRoot is no folder, and the rest is
            // turned into a relative key before the lookup.
            return path.startsWith(kRoot) && folders.contains(shellRelativePath(path, kRoot));
        };
        lookup.isIgnored = [this](const QString &path) { return ignored.contains(path); };
        // Rows are keyed by relative path, so an absolute path passed here would find nothing; the
        // "outside path that spells a row's path" case depends on this.
        lookup.itemByPath = [this](const QString &path, bool isFolder, SyncItem &out) {
            const auto &table = isFolder ? folders : files;
            if (!table.contains(path))
                return false;
            out = table.value(path);
            return true;
        };
        // A linear scan over the folders by id, which is how the share query can climb from a row
        // to its parents.
        lookup.folderById = [this](const QString &id, SyncItem &out) {
            for (const SyncItem &folder : folders) {
                if (folder.id == id) {
                    out = folder;
                    return true;
                }
            }
            return false;
        };
        return lookup;
    }
};

FakeRows tableRows()
{
    FakeRows rows;
    rows.add(row("root", "", "/", true, 0));
    // One file per status 0..7, named s<status>.txt, each matched to a letter in replies_data.
    for (int status = 0; status <= 7; ++status)
        rows.add(row(QString("f%1").arg(status), "root", QString("/s%1.txt").arg(status), false, status));
    // The only row with a nonzero shared value; "sub" and "deep" sit one and two levels below it.
    rows.add(row("share", "root", "/share", true, 0, 1));
    rows.add(row("sub", "share", "/share/sub", true, 1));
    rows.add(row("deep", "sub", "/share/sub/f.txt", false, 0));
    rows.add(row("plain", "root", "/plain", true, 0));
    rows.add(row("plainfile", "plain", "/plain/f.txt", false, 0));
    // Its parent id matches no folder, so climbing for the share query finds no parent.
    rows.add(row("orphan", "nowhere", "/orphan.txt", false, 0));
    // loopA and loopB name each other as parent, so a climb that kept going would never reach the
    // root.
    rows.add(row("loopA", "loopB", "/loopA", true, 0));
    rows.add(row("loopB", "loopA", "/loopA/loopB", true, 0));
    rows.add(row("inloop", "loopB", "/loopA/loopB/x.txt", false, 0));
    rows.ignored.insert("/ignored.bin");
    rows.add(row("ignoredrow", "root", "/ignored.bin", false, 0));
    // Thumbs.db has a status 0 row, yet replies_data expects I, so its name alone decides the
    // reply.
    rows.add(row("thumbs", "root", "/Thumbs.db", false, 0));
    rows.add(row("a", "root", "/a.txt", false, 0));
    return rows;
}

// Reads one NUL-ended text from the channel.
bool readFrame(QLocalSocket &socket, QByteArray &buffer, QByteArray &frame)
{
    // It waits at most about 5 s in 100 ms steps and returns false early once the socket is no
    // longer connected. Bytes after the first NUL stay in buffer for the next call.
    QElapsedTimer timer;
    timer.start();
    while (!buffer.contains('\0')) {
        if (timer.elapsed() > 5000)
            return false;
        if (!socket.waitForReadyRead(100) && socket.state() != QLocalSocket::ConnectedState)
            return false;
        buffer.append(socket.readAll());
    }
    const qsizetype end = buffer.indexOf('\0');
    frame = buffer.left(end);
    buffer.remove(0, end + 1);
    return true;
}

bool connectTo(QLocalSocket &socket, const QString &path)
{
    // The thread opens its sockets as it starts.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        // Connecting is retried for 5 s; abort resets the socket after a failed try so
        // connectToServer can be called again.
        socket.connectToServer(path);
        if (socket.waitForConnected(1000))
            return true;
        socket.abort();
        QTest::qWait(20);
    }
    return false;
}

} // namespace

void TestIpcThread::initTestCase()
{
    // The database is opened and its tables are made once for the whole test case.
    QVERIFY(SyncDatabase::instance()->open());
    SyncDatabase::instance()->createTables();
}

void TestIpcThread::cleanup()
{
    // Removing the "disk" rows keeps one case's rows from changing another case's replies.
    SyncDatabase::instance()->deleteDisk("disk");
}

void TestIpcThread::replies_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");

    // letters[status] is the expected reply letter: status 3 expects D, and statuses 5 and 6 both
    // expect I.
    const char letters[] = "GTFDUIIX";
    for (int status = 0; status <= 7; ++status) {
        const QString path = kRoot + QString("/s%1.txt").arg(status);
        QTest::addRow("status %d", status) << path + "|O" << path + "|" + QChar(letters[status]);
    }
    QTest::newRow("the root itself") << kRoot + "|O" << kRoot + "|G";
    // The trailing slash is kept in the reply, since the reply repeats the path as it was sent.
    QTest::newRow("the root with a trailing slash") << kRoot + "/|O" << kRoot + "/|G";
    QTest::newRow("never-synced name") << kRoot + "/Thumbs.db|O" << kRoot + "/Thumbs.db|I";
    // For a share query, a name that is never synced gives X, not I.
    QTest::newRow("never-synced name, share query") << kRoot + "/Thumbs.db|S" << kRoot + "/Thumbs.db|X";
    QTest::newRow("temporary file name") << kRoot + "/~$report.doc|O" << kRoot + "/~$report.doc|I";
    QTest::newRow("forbidden character") << kRoot + "/a:b.txt|O" << kRoot + "/a:b.txt|I";
    QTest::newRow("IGNORED row") << kRoot + "/ignored.bin|O" << kRoot + "/ignored.bin|I";
    QTest::newRow("IGNORED row, share query") << kRoot + "/ignored.bin|S" << kRoot + "/ignored.bin|X";
    // A path under the root with no row gives X.
    QTest::newRow("no row") << kRoot + "/new.txt|O" << kRoot + "/new.txt|X";
    QTest::newRow("no row, share query") << kRoot + "/new.txt|S" << kRoot + "/new.txt|X";
    QTest::newRow("shared folder itself") << kRoot + "/share|S" << kRoot + "/share|S";
    QTest::newRow("shared two levels up") << kRoot + "/share/sub/f.txt|S" << kRoot + "/share/sub/f.txt|S";
    QTest::newRow("nothing shared above") << kRoot + "/plain/f.txt|S" << kRoot + "/plain/f.txt|X";
    QTest::newRow("parent row missing") << kRoot + "/orphan.txt|S" << kRoot + "/orphan.txt|X";
    QTest::newRow("parent rows in a loop") << kRoot + "/loopA/loopB/x.txt|S" << kRoot + "/loopA/loopB/x.txt|X";
    // Only an upper-case S is the share query; any other command, in any case, gives the status
    // letter.
    QTest::newRow("command other than S") << kRoot + "/share/sub/f.txt|Q" << kRoot + "/share/sub/f.txt|G";
    QTest::newRow("lower-case s is not the share query") << kRoot + "/share/sub/f.txt|s" << kRoot + "/share/sub/f.txt|G";
    // The root is matched case-sensitively, so a different case counts as outside.
    QTest::newRow("root in other letter case") << "/home/u/cloud/a.txt|O" << "/home/u/cloud/a.txt|X";
    // The root must be followed by a separator; "/home/u/Cloud2" merely starts with it.
    QTest::newRow("sibling folder sharing the root's prefix") << kRoot + "2/a.txt|O" << kRoot + "2/a.txt|X";
    QTest::newRow("outside path that spells a row's path") << "/a.txt|O" << "/a.txt|X";
    // Empty pieces from "||" are dropped, leaving exactly path and command.
    QTest::newRow("empty pieces are dropped") << "||" + kRoot + "/a.txt||O|" << kRoot + "/a.txt|G";
    // A request that does not split into exactly two non-empty pieces gets an empty reply.
    QTest::newRow("three pieces") << kRoot + "/a.txt|O|x" << "";
    QTest::newRow("one piece") << kRoot + "/a.txt" << "";
    QTest::newRow("empty request") << "" << "";
}

void TestIpcThread::replies()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);
    const FakeRows rows = tableRows();
    // shellReply is checked on its own, using the in-memory lookup.
    QCOMPARE(shellReply(request, kRoot, rows.lookup()), reply);
}

void TestIpcThread::relativePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("relative");

    // The root maps to "/", a trailing slash is dropped, and a path not under the root gives an
    // empty string.
    QTest::newRow("root") << "/r/Cloud" << "/r/Cloud" << "/";
    QTest::newRow("child") << "/r/Cloud/a/b" << "/r/Cloud" << "/a/b";
    QTest::newRow("trailing slash") << "/r/Cloud/a/" << "/r/Cloud" << "/a";
    QTest::newRow("prefix of a name") << "/r/CloudX/a" << "/r/Cloud" << "";
    QTest::newRow("other case") << "/r/cloud/a" << "/r/Cloud" << "";
    QTest::newRow("root with a trailing slash") << "/r/Cloud/a" << "/r/Cloud/" << "/a";
    // With an empty root nothing is under it, so the result is empty.
    QTest::newRow("no root") << "/r/Cloud/a" << "" << "";
}

void TestIpcThread::relativePaths()
{
    QFETCH(QString, path);
    QFETCH(QString, root);
    QFETCH(QString, relative);
    QCOMPARE(shellRelativePath(path, root), relative);
}

void TestIpcThread::roundTripOverSocket()
{
    const QString root = TestEnvironment::instance()->makeFolder("Cloud");
    QVERIFY(QDir(root).mkpath("share/sub"));
    // Opening each file for writing creates it empty on disk; gone.txt gets a row below but no
    // file.
    for (const char *name : {"a.txt", "share/sub/f.txt", "Thumbs.db"}) {
        QFile file(root + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    SyncDatabase *db = SyncDatabase::instance();
    QVERIFY(db->insertItem("disk", row("root", "", "/", true, 0)));
    // Status 4 is expected as U, and status 1 on f as T; share is marked shared, so f's share
    // query finds it two levels up.
    QVERIFY(db->insertItem("disk", row("a", "root", "/a.txt", false, 4)));
    QVERIFY(db->insertItem("disk", row("share", "root", "/share", true, 0, 2)));
    QVERIFY(db->insertItem("disk", row("sub", "share", "/share/sub", true, 0)));
    QVERIFY(db->insertItem("disk", row("f", "sub", "/share/sub/f.txt", false, 1)));
    QVERIFY(db->insertItem("disk", row("gone", "root", "/gone.txt", false, 3)));

    IPCThread channel;
    // setRoot succeeds before start, and the greeting checked below repeats the root.
    QVERIFY(channel.setRoot("disk", root));
    channel.start();
    QLocalSocket client;
    QVERIFY(connectTo(client, channel.requestSocketPath()));

    QByteArray buffer, frame;
    QVERIFY(readFrame(client, buffer, frame));
    QCOMPARE(frame, "1|" + root.toUtf8());

    // Several requests in one write are answered one by one, in order.
    const QList<QPair<QString, QString>> cases = {
        {root + "/a.txt|O", root + "/a.txt|U"},
        {root + "|O", root + "|G"},
        {root + "/share|O", root + "/share|G"},
        {root + "/share/sub/f.txt|O", root + "/share/sub/f.txt|T"},
        {root + "/share/sub/f.txt|S", root + "/share/sub/f.txt|S"},
        {root + "/a.txt|S", root + "/a.txt|X"},
        {root + "/gone.txt|O", root + "/gone.txt|D"},
        {root + "/Thumbs.db|O", root + "/Thumbs.db|I"},
        {root + "/a.txt", ""},
        {root.toUpper() + "/a.txt|O", root.toUpper() + "/a.txt|X"},
    };
    // Every request goes out in one write, each ending in a NUL, to check that the channel splits
    // them and answers in order.
    QByteArray requests;
    for (const auto &item : cases)
        requests += item.first.toUtf8() + '\0';
    client.write(requests);
    QVERIFY(client.waitForBytesWritten(5000));
    for (const auto &item : cases) {
        // QVERIFY2 names the request whose reply did not arrive.
        QVERIFY2(readFrame(client, buffer, frame), qPrintable(item.first));
        QCOMPARE(QString::fromUtf8(frame), item.second);
    }

    // A name that is not UTF-8 is one the sync never carries; its bytes come
    // back as they were sent.
    const QByteArray latin1Name = root.toUtf8() + "/caf\xe9.txt|O";
    client.write(latin1Name + '\0');
    QVERIFY(readFrame(client, buffer, frame));
    QCOMPARE(frame, root.toUtf8() + "/caf\xe9.txt|I");

    // The sockets lie in a folder only the user can enter.
    struct stat info;
    const QString folder = QFileInfo(channel.requestSocketPath()).path();
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // Only the permission bits are compared: owner read, write and enter, and nothing for group or
    // others.
    QCOMPARE(info.st_mode & 0777, mode_t(0700));

    // After stop and wait, both socket files must be gone.
    channel.stop();
    QVERIFY(channel.wait(5000));
    QVERIFY(!QFileInfo::exists(channel.requestSocketPath()));
    QVERIFY(!QFileInfo::exists(channel.noticeSocketPath()));
}

void TestIpcThread::overlongRequestGetsEmptyReply()
{
    const QString root = TestEnvironment::instance()->makeFolder("Long");
    IPCThread channel;
    QVERIFY(channel.setRoot("disk", root));
    channel.start();
    QLocalSocket client;
    QVERIFY(connectTo(client, channel.requestSocketPath()));
    QByteArray buffer, frame;
    QVERIFY(readFrame(client, buffer, frame));

    // The length is root + 1 for "/" + (kMaxRequestLength − root − 3) + 2 for "|O", which comes to
    // exactly kMaxRequestLength.
    const QString atLimit = root + "/" + QString(IPCThread::kMaxRequestLength - root.size() - 3, 'a') + "|O";
    QCOMPARE(atLimit.size(), IPCThread::kMaxRequestLength);
    // This one is root + 3 characters longer than the limit and gets an empty reply.
    const QString overLimit = root + "/" + QString(IPCThread::kMaxRequestLength, 'b') + "|O";
    // Far beyond any bound, sent in pieces: never held whole.
    const QByteArray flood = QByteArray(200000, 'c') + "|O";

    // Two warnings are expected: one for overLimit and one for the flood.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("request longer than 2047"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("request longer than 2047"));
    client.write(atLimit.toUtf8() + '\0' + overLimit.toUtf8() + '\0');
    // The flood goes out in 8192-byte writes with no NUL, and the NUL that starts the next write
    // is what ends it.
    for (qsizetype sent = 0; sent < flood.size(); sent += 8192)
        client.write(flood.mid(sent, 8192));
    client.write(QByteArray(1, '\0') + root.toUtf8() + "|O" + '\0');
    QVERIFY(client.waitForBytesWritten(5000));

    QVERIFY(readFrame(client, buffer, frame));
    // The reply is the path without its "|O", then "|X", since the request is at the limit and
    // still allowed.
    QCOMPARE(QString::fromUtf8(frame), atLimit.left(atLimit.size() - 2) + "|X");
    QVERIFY(readFrame(client, buffer, frame));
    QCOMPARE(frame, QByteArray());
    QVERIFY(readFrame(client, buffer, frame));
    QCOMPARE(frame, QByteArray());
    // The connection goes on working after them.
    QVERIFY(readFrame(client, buffer, frame));
    // The root has no row in this case, so the reply ends in X.
    QCOMPARE(QString::fromUtf8(frame), root + "|X");
}

void TestIpcThread::noticesReachListeners()
{
    const QString root = TestEnvironment::instance()->makeFolder("Notices");
    IPCThread channel;
    QVERIFY(channel.setRoot("disk", root));
    channel.start();
    QLocalSocket first, second;
    // Two listeners connect to the notice socket, which is separate from the request socket.
    QVERIFY(connectTo(first, channel.noticeSocketPath()));
    QVERIFY(connectTo(second, channel.noticeSocketPath()));
    // What a listener sends is dropped, never answered.
    first.write(QByteArray("ignored|O") + '\0');

    // Probes go out until both connections have been taken in by the
    // channel's loop.
    const QByteArray probe = (root + "/probe").toUtf8();
    QByteArray firstBuffer, secondBuffer, frame;
    QElapsedTimer timer;
    timer.start();
    while ((!firstBuffer.contains('\0') || !secondBuffer.contains('\0')) && timer.elapsed() < 5000) {
        // A notice sent before the channel has taken in a connection does not reach it, so probes
        // repeat until each listener has a full frame.
        channel.sendChangeNotice(QString::fromUtf8(probe));
        first.waitForReadyRead(50);
        firstBuffer += first.readAll();
        second.waitForReadyRead(50);
        secondBuffer += second.readAll();
    }
    QVERIFY(firstBuffer.contains('\0') && secondBuffer.contains('\0'));

    channel.sendChangeNotice(root + "/a/b.txt");
    channel.sendChangeNotice(root + "/c");
    auto nextNotice = [&](QLocalSocket &socket, QByteArray &buffer) {
        QByteArray text;
        do {
            if (!readFrame(socket, buffer, text))
                return QByteArray("<none>");
        } while (text == probe);
        return text;
    };
    QCOMPARE(QString::fromUtf8(nextNotice(first, firstBuffer)), root + "/a/b.txt");
    QCOMPARE(QString::fromUtf8(nextNotice(first, firstBuffer)), root + "/c");
    QCOMPARE(QString::fromUtf8(nextNotice(second, secondBuffer)), root + "/a/b.txt");
    QCOMPARE(QString::fromUtf8(nextNotice(second, secondBuffer)), root + "/c");
    Q_UNUSED(frame);

    channel.stop();
    QVERIFY(channel.wait(5000));
    // After the end, notices are dropped without harm.
    channel.sendChangeNotice(root + "/late");
}

void TestIpcThread::secondChannelIsRefusedWhileOneServes()
{
    const QString root = TestEnvironment::instance()->makeFolder("Twice");
    IPCThread first;
    QVERIFY(first.setRoot("disk", root));
    first.start();
    QLocalSocket probe;
    // A successful connection proves the first channel is serving before the second tries the same
    // root.
    QVERIFY(connectTo(probe, first.requestSocketPath()));
    probe.abort();

    IPCThread second;
    // setRoot fails while another channel serves this root, and logs this warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SetRootPath failed: .* is served by another process"));
    QVERIFY(!second.setRoot("disk", root));

    // Once the first has gone, its leftover name does not block a new one.
    first.stop();
    QVERIFY(first.wait(5000));
    IPCThread third;
    // After the first channel has stopped, a new channel takes the same root, and its greeting
    // proves it serves.
    QVERIFY(third.setRoot("disk", root));
    third.start();
    QLocalSocket client;
    QVERIFY(connectTo(client, third.requestSocketPath()));
    QByteArray buffer, frame;
    QVERIFY(readFrame(client, buffer, frame));
    QCOMPARE(frame, "1|" + root.toUtf8());
    third.stop();
    QVERIFY(third.wait(5000));
}

TAVO_TEST_MAIN(TestIpcThread)
#include "tst_ipcthread.moc"
