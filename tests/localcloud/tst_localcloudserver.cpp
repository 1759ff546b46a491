/*
 * Runs the local cloud program as a child process and speaks raw HTTP to it over loopback TCP, the
 * way any local process could, checking sessions, data file modes, refused moves and name clashes,
 * limits on heads and bodies, and that changes are kept or undone whole across kills, signals and
 * a locked store. Cloud starts the program on port 0 and reads both ports from its output.
 * request, upload and keptAlive build the raw bytes; exchange and KeptAlive send them and turn the
 * reply into an Answer through parse. Tricklers feeds heads one byte at a time from a thread of
 * its own. initTestCase starts the shared cloud with the accounts demo and other, signs both in
 * and uploads /owner.txt, which many later tests reuse; tests that restart or lock the store start
 * a solo cloud in a fresh folder instead.
 */
#include "support/filebytes.h"
#include "support/testenvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

#include <QSqlDatabase>
#include <QSqlQuery>

#include <atomic>
#include <csignal>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

// The local cloud as a server anyone on the machine can reach: it answers
// only signed-in sessions, each about its own disk; it keeps its data
// private; it refuses changes that would lose a folder or make two entries
// of one name; it bounds what a request may make it hold; and it opens its
// port only once it can answer every route. Spoken to over plain sockets,
// as any local process could.

namespace {

// The path comes from the build's TAVO_LOCALCLOUD_PROGRAM definition; every Cloud and the start-up
// race test launch this one program.
const QString kProgram = QStringLiteral(TAVO_LOCALCLOUD_PROGRAM);
// Success paths wait this long at most: a loaded machine is slow, never wrong.
const int kWaitMs = 120000;

// Lowercase hex of the SHA-256 digest. writeFormerDataFolder uses it to build the old format's
// salted password digest and its token key.
QString sha256Hex(const QByteArray &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

// Keeps only the permission bits, including setuid, setgid and sticky through the 07777 mask, so a
// private folder compares equal to 0700. It gives -1 when stat fails, which matches no expected
// mode.
int mode(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Resident memory in KiB, read from the VmRSS line of /proc/<pid>/status. When the file or the
// line is missing, captured(1) is empty and toLongLong gives 0.
qint64 residentKiB(qint64 pid)
{
    const QByteArray status = readAll(QStringLiteral("/proc/%1/status").arg(pid));
    static const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    return rss.match(QString::fromLatin1(status)).captured(1).toLongLong();
}

// One parsed reply. Header names are stored in lower case so that lookups ignore case.
struct Answer
{
    int status = 0;          // 0: no answer (the connection closed or timed out)
    // Maps a lowercased name to its value. parse joins the values of a repeated name with
    // newlines, so two Set-Cookie lines end up in one entry.
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;

    // Lowercases the name asked for to match how parse stored it. An absent header gives an empty
    // array.
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    // When the body is not a JSON object this is an empty object, so later value lookups give
    // empty strings rather than failing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    // A missing or non-numeric header gives 0, which equals no expected code.
    int code() const { return header("X-CODE").toInt(); }   // the file servers' answer
};

// Splits the raw bytes at the first blank line. The status is the second space-separated word of
// the first line; each later line with a colon after its first character becomes a header; all
// bytes after the blank line are the body. With no blank line nothing is parsed and status stays
// 0. For example, "HTTP/1.1 404 Not Found" gives the status 404.
Answer parse(const QByteArray &raw)
{
    Answer answer;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    // The split is on '\n' alone, so each line keeps its '\r', and trimmed() removes it from names
    // and values.
    const QList<QByteArray> lines = raw.left(end).split('\n');
    answer.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0) {
            const QByteArray name = lines.at(i).left(colon).trimmed().toLower();
            const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
            // A repeated name appends: Set-Cookie a then Set-Cookie b gives "a\nb".
            answer.headers[name] = answer.headers.contains(name) ? answer.headers[name] + "\n" + value : value;
        }
    }
    // The +4 skips the "\r\n\r\n" itself.
    answer.body = raw.mid(end + 4);
    return answer;
}

// One request on a connection of its own, read until the server closes it.
Answer exchange(quint16 port, const QByteArray &bytes)
{
    // Reading stops when the server closes or stays silent for kWaitMs. Requests from request ask
    // for Connection: close, so the close marks the end of the reply. A failed connect gives an
    // Answer with status 0.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(kWaitMs))
        return Answer();
    socket.write(bytes);
    QByteArray raw;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kWaitMs))
        if (socket.isOpen())
        raw += socket.readAll();
    // Bytes that arrived together with the close are read once more after the loop.
    if (socket.isOpen())
        raw += socket.readAll();
    return parse(raw);
}

// Builds a raw HTTP/1.1 request that asks the server to close once it has answered. The session
// goes in HM_CU beside a dummy TS cookie. A POST always gets a Content-Length, even 0 for no body,
// plus a form Content-Type unless one of the given headers names X-FOLDERID. The body is appended
// exactly as given, so callers percent-encode forms themselves, as in "demo%20pw".
QByteArray request(const QByteArray &method, const QByteArray &path, const QByteArray &cookie = QByteArray(),
                   const QByteArray &body = QByteArray(), const QList<QByteArray> &headers = {})
{
    QByteArray bytes = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!cookie.isEmpty())
        bytes += "Cookie: TS=x; HM_CU=" + cookie + "\r\n";
    for (const QByteArray &header : headers)
        bytes += header + "\r\n";
    if (!body.isEmpty() || method == "POST") {
        if (!headers.join().toLower().contains("x-folderid"))
            bytes += "Content-Type: application/x-www-form-urlencoded\r\n";
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return bytes + "\r\n" + body;
}

// Builds only the head of an upload, without the blank line that ends it. Callers add more header
// lines, then "\r\n" and the body, or they send the body in pieces. Content-Length is the declared
// size, which may be more than is ever sent, as the cut-upload tests need.
QByteArray upload(const QByteArray &folder, const QByteArray &name, qint64 size, const QByteArray &extra = {})
{
    QByteArray head = "POST /file/u/?cd=PCW HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nX-FOLDERID: " + folder
                      + "\r\nX-FILENAME: " + name + "\r\nX-SYNCMODE: 1\r\nContent-Length: " + QByteArray::number(size)
                      + "\r\n" + extra;
    return head;
}

// Leaves the connection open after the answer.
QByteArray keptAlive(QByteArray bytes)
{
    // With the header removed, HTTP/1.1's default of a persistent connection applies. Only the
    // exact spelling that request writes is removed.
    return bytes.replace("Connection: close\r\n", "");
}

// A connection kept alive across requests; each answer is read up to the end
// its Content-Length gives.
struct KeptAlive
{
    // QTcpSocket can be neither copied nor moved. Holding it through a pointer makes KeptAlive
    // movable, so it can live in a std::vector.
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    // Bytes received but not yet returned as a reply. They may already hold the start of the next
    // reply.
    QByteArray raw;

    bool open(quint16 port)
    {
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        return socket->waitForConnected(kWaitMs);
    }
    // flush hands the bytes to the socket now, because no event loop runs between send and a later
    // take.
    void send(const QByteArray &bytes)
    {
        socket->write(bytes);
        socket->flush();
    }
    // The next answer once it is whole, none before.
    std::optional<Answer> take()
    {
        // Each call only reads what has already arrived. Callers poll it inside QTRY_ macros,
        // whose waits run the event loop that lets the socket receive.
        raw += socket->readAll();
        const qsizetype end = raw.indexOf("\r\n\r\n");
        if (end < 0)
            return std::nullopt;
        // The whole reply is the head plus its Content-Length; a reply without that header counts
        // as its head alone. Example: a blank line found at index 120 with Content-Length 5 needs
        // 120 + 4 + 5 = 129 bytes.
        const qsizetype size = end + 4 + parse(raw.left(end + 4)).header("content-length").toLongLong();
        if (raw.size() < size)
            return std::nullopt;
        const Answer answer = parse(raw.left(size));
        // Only this reply's bytes are removed, so a reply that follows stays for the next take.
        raw.remove(0, size);
        return answer;
    }
    bool closed() const { return socket->state() == QAbstractSocket::UnconnectedState; }
};

// Connections that send a request head one byte at a time, each in turn,
// from a thread of their own: they go on trickling while the test waits
// for the server's answers. A connection counts as cut once the server
// closed it.
class Tricklers
{
public:
    // Opens count blocking loopback sockets with plain POSIX calls and skips any that fail to
    // connect. open starts at the number that did connect, which connected() reports so the test
    // can compare it with count. The thread starts only once the socket list is complete.
    Tricklers(quint16 port, int count, QByteArray givenHead, int pauseMs)
        : head(std::move(givenHead))
    {
        for (int i = 0; i < count; ++i) {
            // SOCK_CLOEXEC keeps these descriptors out of any cloud process the test starts later.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
                if (fd >= 0)
                    ::close(fd);
                continue;
            }
            sockets.push_back(fd);
        }
        open = int(sockets.size());
        thread = std::thread([this, pauseMs] { run(pauseMs); });
    }
    // Setting ending stops the loop before its next byte. join waits for at most one pass and one
    // pause before the descriptors are closed, so the thread never writes to a closed or reused
    // descriptor.
    ~Tricklers()
    {
        ending = true;
        thread.join();
        for (const int fd : sockets)
            ::close(fd);
    }
    int connected() const { return int(sockets.size()); }
    // Connections the thread has not yet seen closed; the count only goes down.
    int stillOpen() const { return open; }
    // Bytes of the head sent on each connection so far.
    qsizetype sent() const { return position; }
    qsizetype headSize() const { return head.size(); }

private:
    // Each round sends byte `at` of the head to every connection still open, then sleeps pauseMs,
    // so all open connections move forward together by one byte. A connection is marked cut at
    // most once, and open goes down by one when it is.
    void run(int pauseMs)
    {
        std::vector<bool> cut(sockets.size(), false);
        for (qsizetype at = 0; at < head.size() && !ending; ++at) {
            for (size_t i = 0; i < sockets.size(); ++i) {
                if (cut[i])
                    continue;
                char byte = 0;
                // A non-blocking peek tells whether the server closed without consuming anything
                // it sent. A return of 0 is an orderly close, and any error other than EAGAIN or
                // EWOULDBLOCK is a reset; a reply that arrived returns 1 and does not count as
                // closed.
                const ssize_t got = ::recv(sockets[i], &byte, 1, MSG_DONTWAIT | MSG_PEEK);
                // MSG_NOSIGNAL turns a write to a closed connection into an error return instead
                // of SIGPIPE, which would end the test process. A send that does not take its byte
                // also counts as closed.
                const bool closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                                    || ::send(sockets[i], head.constData() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1;
                if (closed) {
                    cut[i] = true;
                    --open;
                }
            }
            // position grows only after a full pass, so sent() is the number of head bytes that
            // every still-open connection has received.
            position = at + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    }

    const QByteArray head;
    // The thread reads this vector without a lock. That works because it is filled only before the
    // thread starts and is not changed again until after the join.
    std::vector<int> sockets;
    // The thread writes open and position and the test reads them, and the test writes ending; all
    // three are atomic for that reason.
    std::atomic<int> open{0};
    std::atomic<qsizetype> position{0};
    std::atomic<bool> ending{false};
    std::thread thread;
};

// A running TavoLocalCloud with its ports.
struct Cloud
{
    // start makes a new process each time, so one Cloud can be started again after stop, as the
    // restart tests do.
    std::unique_ptr<QProcess> process;
    // Stays 0 until start reads the port from the program's output.
    quint16 http = 0;
    quint16 push = 0;
    // Everything the program printed, with stdout and stderr merged. It feeds failure messages and
    // the checks on what the program logged.
    QByteArray output;

    // Asks for port 0 on both servers so the system picks free ports, then reads output until a
    // line names both ports on 127.0.0.1. Any extra arguments are added after the port options. It
    // returns false when the program fails to start, or when kWaitMs pass with no new output, for
    // example because the program exited; what it printed is then in output.
    bool start(const QStringList &arguments)
    {
        process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(kProgram, QStringList{QStringLiteral("--http-port"), QStringLiteral("0"),
                                             QStringLiteral("--push-port"), QStringLiteral("0")}
                                     + arguments);
        if (!process->waitForStarted(kWaitMs))
            return false;
        static const QRegularExpression ports(
            QStringLiteral("serving http://127\\.0\\.0\\.1:(\\d+) \\(push on 127\\.0\\.0\\.1:(\\d+)\\)"));
        // Output arrives in chunks of any size, so the whole text collected so far is matched
        // again after each read.
        while (!ports.match(QString::fromUtf8(output)).hasMatch()) {
            if (!process->waitForReadyRead(kWaitMs))
                return false;
            output += process->readAll();
        }
        const QRegularExpressionMatch match = ports.match(QString::fromUtf8(output));
        http = quint16(match.captured(1).toUInt());
        push = quint16(match.captured(2).toUInt());
        return true;
    }
    void stop()
    {
        if (!process)
            return;
        // SIGKILL gives the program no chance to save or tidy up anything, which the
        // kill-and-restart tests depend on.
        process->kill();
        process->waitForFinished(kWaitMs);
        output += process->readAll();
    }
    // Ends it with a signal, as `kill` or Ctrl+C do; false when it did not end.
    bool signal(int number)
    {
        ::kill(pid_t(process->processId()), number);
        // waitForFinished returns false on timeout, so a program that ignores the signal fails the
        // caller's check instead of hanging the test.
        const bool ended = process->waitForFinished(kWaitMs);
        output += process->readAll();
        return ended;
    }
    // A Cloud that leaves scope kills its program, even when a failed QVERIFY returned from the
    // test early.
    ~Cloud() { stop(); }

    // Signs in with the password form; the session cookie, empty when refused.
    QByteArray signIn(const QByteArray &account, const QByteArray &password) const
    {
        const Answer answer = exchange(http, request("POST", "/accounts/login.do", QByteArray(),
                                                     "id=" + account + "&pw=" + password));
        // Only hex characters are captured, so the value stops at ';' or any other character.
        // Without a Set-Cookie header the match fails and the result is empty, which callers treat
        // as a refused sign-in.
        static const QRegularExpression session(QStringLiteral("HM_CU=([0-9a-f]+)"));
        return session.match(QString::fromLatin1(answer.header("Set-Cookie"))).captured(1).toLatin1();
    }
    Answer get(const QByteArray &path, const QByteArray &cookie) const
    {
        return exchange(http, request("GET", path, cookie));
    }
    Answer post(const QByteArray &path, const QByteArray &cookie, const QByteArray &form) const
    {
        return exchange(http, request("POST", path, cookie, form));
    }
    Answer put(const QByteArray &cookie, const QByteArray &folder, const QByteArray &name,
               const QByteArray &content) const
    {
        // The session goes in its own Cookie line of the upload head, followed by the blank line
        // and the whole content, whose size was declared.
        return exchange(http, upload(folder, name, content.size(), "Cookie: HM_CU=" + cookie + "\r\n") + "\r\n"
                                  + content);
    }
    // The history entries written after the entry `after`, oldest first.
    QList<QJsonObject> historySince(const QByteArray &cookie, qint64 after) const
    {
        // length=1000 caps the reply, so at most 1000 entries after `after` are seen. Each entry
        // is put in front, which reverses the order of the server's list.
        const Answer answer = get("/disk/api/1/history?hmode=ES&length=1000&histid=" + QByteArray::number(after), cookie);
        QList<QJsonObject> entries;
        for (const QJsonValue &value : answer.json().value(QStringLiteral("list")).toArray())
            entries.prepend(value.toObject());
        return entries;
    }
    qint64 currentHistory(const QByteArray &cookie) const
    {
        // The body is a bare number; a body that is not a number gives 0.
        return get("/disk/api/0/history/current", cookie).body.toLongLong();
    }
    QByteArray makeFolder(const QByteArray &cookie, const QByteArray &parent, const QByteArray &name) const
    {
        const Answer answer = post("/disk/api/0/fileops/check_folder?cd=PCW", cookie,
                                   "folderid=" + parent + "&foldername=" + name);
        // The new folder's id, taken from folder.id in the JSON reply. It is empty when the server
        // refused or the body was not JSON, and callers check for that with isEmpty.
        return answer.json().value(QStringLiteral("folder")).toObject().value(QStringLiteral("id")).toString().toLatin1();
    }
    // The names in a folder, "name.ext" or "name/" for a folder, sorted.
    QStringList names(const QByteArray &cookie, const QByteArray &folder) const
    {
        // An unreadable folder gives an empty list rather than an error, so comparisons with
        // expected lists catch refusals too. Example: name "Twin" with extension "txt" gives
        // "Twin.txt", and the folder "sub" gives "sub/".
        const Answer answer = get("/disk/api/2/metadata/" + folder + "/?cd=PCW", cookie);
        QStringList list;
        const QJsonArray contents =
            answer.json().value(QStringLiteral("metaInfo")).toObject().value(QStringLiteral("contents")).toArray();
        for (const QJsonValue &value : contents) {
            const QJsonObject item = value.toObject();
            const QString extension = item.value(QStringLiteral("extension")).toString();
            list.append(item.value(QStringLiteral("name")).toString()
                        + (extension.isEmpty() ? QString() : QLatin1Char('.') + extension)
                        + (item.value(QStringLiteral("isDir")).toBool() ? QStringLiteral("/") : QString()));
        }
        // The sort compares by character code, so capitals come first: "Folder/", "Twin.txt",
        // "other.txt", "sub/".
        list.sort();
        return list;
    }
};

} // namespace

// Test slots run in their declared order, and each _data function supplies the rows for the slot
// of the same name. The slots that use the shared cloud see whatever earlier slots left on demo's
// disk, so they give their folders names built from the row's tag to keep apart.
class TestLocalCloudServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void answersOnlyASessionAboutItsOwnDisk_data();
    void answersOnlyASessionAboutItsOwnDisk();
    void keepsItsDataPrivate();
    void refusesToPutAFolderIntoItself_data();
    void refusesToPutAFolderIntoItself();
    void keepsOneEntryPerLetterCaseGroup_data();
    void keepsOneEntryPerLetterCaseGroup();
    void boundsTheRequestHead();
    void refusesLargeBodiesOffTheUploadPath_data();
    void refusesLargeBodiesOffTheUploadPath();
    void streamsAnUploadToDiskAndDropsACutOne();
    void servesDownloadsFromAPosition_data();
    void servesDownloadsFromAPosition();
    void loadsAndUpgradesTheFormerDataFormat();
    void answersSignInsFromItsFirstConnection();

    void keepsEachAcknowledgedChangeThroughAKill();
    void stopsCleanlyOnASignal_data();
    void stopsCleanlyOnASignal();
    void writesTheHistoryKeysTheReplayReads_data();
    void writesTheHistoryKeysTheReplayReads();
    void refusesACycleAtAnyDepth();
    void answersWhileManyConnectionsSayLittle();
    void cutsAHeadThatTricklesPastItsTime();
    void removesCutUploadsAtOnce();
    void refusesToDropTheRoot();
    void pairsEachPasswordFileWithItsAccount();
    void splitsThePathBeforeDecoding_data();
    void splitsThePathBeforeDecoding();
    void brakesRepeatedWrongPasswords();
    void undoesAChangeItCannotSave_data();
    void undoesAChangeItCannotSave();
    void answersUploadsIntoAFullDataFolder();
    void answersWholeHeadsWhileAChangeWaitsForTheStore();
    void refusesARequestAsAWhole_data();
    void refusesARequestAsAWhole();

private:
    // A cloud of its own with the account "solo" (password "solo pw").
    bool startSolo(Cloud &solo, const QString &folder, const QStringList &more = {});
    // Builds a data folder in the former JSON layout with extraFiles more files, and returns the
    // folder's path.
    QString writeFormerDataFolder(const QString &name, int extraFiles);

    // Started once in initTestCase and killed when the test object is destroyed.
    Cloud cloud;
    // Created by the cloud itself under the test's folder; keepsItsDataPrivate checks its modes.
    QString dataFolder;
    QByteArray demo;        // a session of the account "demo"
    QByteArray other;       // a session of the account "other"
    QByteArray fileId;      // demo's /owner.txt
    // "the owner's words " is 18 bytes, so the content is 1800 bytes. Tests search replies for
    // "owner's words" to tell whether any of it leaked.
    QByteArray content = QByteArray("the owner's words ").repeated(100);
};

void TestLocalCloudServer::initTestCase()
{
    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("server"));
    dataFolder = root + QStringLiteral("/data");
    // One password per file, ending in a newline; the sign-ins below send it percent-encoded, as
    // "demo%20pw".
    QVERIFY(writeAll(root + QStringLiteral("/demo"), "demo pw\n"));
    QVERIFY(writeAll(root + QStringLiteral("/other"), "other pw\n"));
    // Whatever the umask gives, the data stays the owner's.
    const mode_t before = ::umask(022);
    // Each --password-file comes after the --account it belongs to;
    // pairsEachPasswordFileWithItsAccount shows that pairing follows this order.
    const bool started = cloud.start({QStringLiteral("--data"), dataFolder, QStringLiteral("--account"),
                                      QStringLiteral("demo"), QStringLiteral("--password-file"),
                                      root + QStringLiteral("/demo"), QStringLiteral("--account"),
                                      QStringLiteral("other"), QStringLiteral("--password-file"),
                                      root + QStringLiteral("/other")});
    ::umask(before);
    QVERIFY2(started, cloud.output.constData());
    demo = cloud.signIn("demo", "demo%20pw");
    other = cloud.signIn("other", "other%20pw");
    QVERIFY(!demo.isEmpty());
    QVERIFY(!other.isEmpty());
    // The right account with the other account's password is refused.
    QVERIFY(cloud.signIn("demo", "other%20pw").isEmpty());
    QVERIFY(!cloud.signIn("demo", "demo%20pw").isEmpty());   // one failure is forgiven at once

    // Folder id "1" names the root in every request here. The id returned in X-FILEID is what
    // later tests download and try to reach from other sessions.
    const Answer put = cloud.put(demo, "1", "owner.txt", content);
    QCOMPARE(put.code(), 200);
    fileId = put.header("X-FILEID");
    QVERIFY(!fileId.isEmpty());
}

// Each row pairs a caller with a request. Rows marked transfer go to the file server, which
// answers HTTP 200 and puts its own code in X-CODE.
void TestLocalCloudServer::answersOnlyASessionAboutItsOwnDisk_data()
{
    QTest::addColumn<QByteArray>("who");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<int>("status");   // HTTP status, or X-CODE for the file servers
    QTest::addColumn<bool>("transfer");

    // {file} stands for demo's /owner.txt, and the test fills it in.
    const QByteArray download = "/file/d/1/{file}/?cd=PCW";
    const QByteArray remove = "fileid={file}";
    // nobody sends no cookie; forged sends a well-formed hex value that no sign-in ever returned.
    // Both must get 401 on every route.
    for (const QByteArray who : {"nobody", "forged"}) {
        QTest::addRow("%s: account info", who.constData()) << who << QByteArray("GET")
                                                          << QByteArray("/disk/api/0/account/info?cd=PCW")
                                                          << QByteArray() << 401 << false;
        QTest::addRow("%s: listing", who.constData()) << who << QByteArray("GET")
                                                     << QByteArray("/disk/api/2/metadata/1/?cd=PCW") << QByteArray()
                                                     << 401 << false;
        QTest::addRow("%s: download", who.constData()) << who << QByteArray("GET") << download << QByteArray() << 401
                                                      << true;
        QTest::addRow("%s: delete", who.constData()) << who << QByteArray("POST")
                                                    << QByteArray("/disk/api/0/fileops/delete?cd=PCW") << remove
                                                    << 401 << false;
        QTest::addRow("%s: history", who.constData()) << who << QByteArray("GET")
                                                     << QByteArray("/disk/api/1/history?hmode=ES&histid=0")
                                                     << QByteArray() << 401 << false;
    }
    // Another account signed in properly: its own disk has no such file.
    QTest::newRow("other account: download") << QByteArray("other") << QByteArray("GET") << download << QByteArray()
                                             << 404 << true;
    QTest::newRow("other account: metadata") << QByteArray("other") << QByteArray("GET")
                                             << QByteArray("/disk/api/2/metadata/{file}?cd=PCW") << QByteArray()
                                             << 404 << false;
    // transfer is false here, so the 206 is compared with the HTTP status itself; either way the
    // owner's file must still be there afterwards.
    QTest::newRow("other account: delete") << QByteArray("other") << QByteArray("POST")
                                           << QByteArray("/disk/api/0/fileops/delete?cd=PCW") << remove << 206
                                           << false;
}

void TestLocalCloudServer::answersOnlyASessionAboutItsOwnDisk()
{
    QFETCH(QByteArray, who);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, form);
    QFETCH(int, status);
    QFETCH(bool, transfer);
    path.replace("{file}", fileId);
    form.replace("{file}", fileId);
    // forged is shaped like a real cookie, so only the server's session lookup can refuse it.
    // other sends the other account's real session.
    const QByteArray cookie = who == "nobody" ? QByteArray() : who == "forged" ? QByteArray("0123abcd") : other;

    const Answer answer = exchange(cloud.http, request(method, path, cookie, form));
    // The file server answers in-band, with HTTP 200 and the code in X-CODE; the other routes use
    // the HTTP status itself.
    if (transfer) {
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.code(), status);
    } else {
        QCOMPARE(answer.status, status);
    }
    // Whatever the status, no part of demo's content may appear in the body.
    QVERIFY2(!answer.body.contains("owner's words"), answer.body.constData());
    // The owner still has the file, unchanged.
    const Answer owner = cloud.get("/file/d/1/" + fileId + "/?cd=PCW", demo);
    // The download by demo's own session must still succeed and return all 1800 bytes.
    QCOMPARE(owner.code(), 200);
    QCOMPARE(owner.body, content);
}

void TestLocalCloudServer::keepsItsDataPrivate()
{
    // This relies on initTestCase having started the cloud under umask 022 and uploaded owner.txt,
    // so blobs/ cannot be empty.
    QCOMPARE(mode(dataFolder), 0700);
    QVERIFY(QFile::exists(dataFolder + QStringLiteral("/state.db")));
    const QStringList blobs = QDir(dataFolder + QStringLiteral("/blobs")).entryList(QDir::Files);
    QVERIFY(!blobs.isEmpty());
    // state.db and instance must exist. state.db-wal is SQLite's write-ahead log, which exists
    // only while one is in use, so it is checked only when present.
    QStringList files{QStringLiteral("state.db"), QStringLiteral("instance")};
    if (QFile::exists(dataFolder + QStringLiteral("/state.db-wal")))
        files.append(QStringLiteral("state.db-wal"));
    for (const QString &blob : blobs)
        files.append(QStringLiteral("blobs/") + blob);
    for (const QString &file : std::as_const(files))
        QVERIFY2(mode(dataFolder + QLatin1Char('/') + file) == 0600, qPrintable(file));
    // Every subfolder must be 0700, not only blobs. Files inside folders other than blobs are not
    // checked.
    for (const QString &folder : QDir(dataFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QVERIFY2(mode(dataFolder + QLatin1Char('/') + folder) == 0700, qPrintable(folder));
}

// Each row tries to place a folder inside itself or one of its descendants, or to use a file as a
// target. The test makes a fresh tree for every row and fills in the placeholders.
void TestLocalCloudServer::refusesToPutAFolderIntoItself_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("form");
    // {a}: the folder /a, {b}: /a/b, {c}: /a/b/c, {f}: the file /a/f.txt
    QTest::newRow("folder move into itself") << QByteArray("GET")
                                             << QByteArray("/disk/api/0/folder/move?target={a}&folderid={a}")
                                             << QByteArray();
    QTest::newRow("folder move into its child") << QByteArray("GET")
                                                << QByteArray("/disk/api/0/folder/move?target={b}&folderid={a}")
                                                << QByteArray();
    QTest::newRow("move into its grandchild")
        << QByteArray("GET") << QByteArray("/disk/api/0/fileops/move?current=1&target={c}&folderid={a}")
        << QByteArray();
    QTest::newRow("folder move onto a file") << QByteArray("GET")
                                             << QByteArray("/disk/api/0/folder/move?target={f}&folderid={b}")
                                             << QByteArray();
    QTest::newRow("file move onto a file") << QByteArray("GET")
                                           << QByteArray("/disk/api/0/file/move?target={f}&fileid={f}")
                                           << QByteArray();
    QTest::newRow("copy into its child") << QByteArray("POST") << QByteArray("/disk/api/0/fileops/copy")
                                         << QByteArray("folderid={a}&targetfolderid={b}");
    QTest::newRow("copy onto a file") << QByteArray("POST") << QByteArray("/disk/api/0/file/copy")
                                      << QByteArray("targetfolderid={f}&fileid={f}&filenm=g.txt");
}

void TestLocalCloudServer::refusesToPutAFolderIntoItself()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, form);
    // Each row gets a fresh tree named after its tag with spaces turned into dashes, so rows in
    // the shared cloud never meet an earlier row's folders. Example: "folder move into itself"
    // gives /a-folder-move-into-itself.
    const QByteArray tag = QByteArray(QTest::currentDataTag()).replace(' ', '-');
    const QByteArray a = cloud.makeFolder(demo, "1", "a-" + tag);
    const QByteArray b = cloud.makeFolder(demo, a, "b");
    const QByteArray c = cloud.makeFolder(demo, b, "c");
    // f.txt goes into a, so a's listing holds b/ and f.txt before the request.
    const Answer put = cloud.put(demo, a, "f.txt", "f");
    const QByteArray f = put.header("X-FILEID");
    QVERIFY(!c.isEmpty());
    QVERIFY(!f.isEmpty());
    // Both the query and the form may hold placeholders; an empty one is left as it is.
    for (QByteArray *text : {&path, &form}) {
        text->replace("{a}", a).replace("{b}", b).replace("{c}", c).replace("{f}", f);
    }
    const QStringList before = cloud.names(demo, a);

    const Answer answer = exchange(cloud.http, request(method, path, demo, form));
    // Any 4xx or 5xx status passes, but the JSON result must be "fail".
    QVERIFY2(answer.status >= 400, answer.body.constData());
    QCOMPARE(answer.json().value(QStringLiteral("result")).toString(), QStringLiteral("fail"));
    // Everything is where it was, reachable from the root.
    QVERIFY(cloud.names(demo, "1").contains(QString::fromLatin1("a-" + tag + '/')));
    QCOMPARE(cloud.names(demo, a), before);
    // b must still hold only c, and c nothing, so nothing was moved or copied beneath them.
    QCOMPARE(cloud.names(demo, b), QStringList{QStringLiteral("c/")});
    QCOMPARE(cloud.names(demo, c), QStringList());
}

// Rows with an uploadName send an upload; the others send method, path and form. Each row tries to
// create a second entry whose name differs from an existing one only in letter case.
void TestLocalCloudServer::keepsOneEntryPerLetterCaseGroup_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<QByteArray>("uploadName");   // an upload instead of the request above
    // In the folder {d}: Twin.txt, other.txt, Folder/ and sub/ holding
    // {s} = twin.TXT and {g} = FOLDER/.
    QTest::newRow("upload") << QByteArray() << QByteArray() << QByteArray() << QByteArray("twin.txt");
    // An upload named "folder" clashes with the folder "Folder", so files and folders share one
    // set of names in a folder.
    QTest::newRow("upload of a folder's name") << QByteArray() << QByteArray() << QByteArray()
                                               << QByteArray("folder");
    QTest::newRow("create over a file") << QByteArray("POST") << QByteArray("/disk/api/0/fileops/check_folder")
                                        << QByteArray("folderid={d}&foldername=TWIN.TXT") << QByteArray();
    QTest::newRow("file rename") << QByteArray("GET")
                                 << QByteArray("/disk/api/0/file/rename?fileid={o}&filename=TWIN&extension=txt")
                                 << QByteArray() << QByteArray();
    QTest::newRow("folder rename") << QByteArray("GET")
                                   << QByteArray("/disk/api/0/folder/rename?folderid={sub}&foldername=fOLDER")
                                   << QByteArray() << QByteArray();
    QTest::newRow("file move") << QByteArray("GET") << QByteArray("/disk/api/0/file/move?target={d}&fileid={s}")
                               << QByteArray() << QByteArray();
    QTest::newRow("folder move") << QByteArray("GET")
                                 << QByteArray("/disk/api/0/fileops/move?current={sub}&target={d}&folderid={g}")
                                 << QByteArray() << QByteArray();
    QTest::newRow("file copy with a name") << QByteArray("POST") << QByteArray("/disk/api/0/file/copy")
                                           << QByteArray("targetfolderid={d}&fileid={o}&filenm=tWIN.txt")
                                           << QByteArray();
    // A copy with no new name brings twin.TXT from sub, which clashes with Twin.txt.
    QTest::newRow("copy") << QByteArray("POST") << QByteArray("/disk/api/0/fileops/copy")
                          << QByteArray("targetfolderid={d}&fileid={s}") << QByteArray();
}

void TestLocalCloudServer::keepsOneEntryPerLetterCaseGroup()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, form);
    QFETCH(QByteArray, uploadName);
    const QByteArray tag = QByteArray(QTest::currentDataTag()).replace(' ', '-');
    const QByteArray d = cloud.makeFolder(demo, "1", "case-" + tag);
    // Twin.txt in d and twin.TXT in sub may both exist, because the rule holds within one folder.
    QCOMPARE(cloud.put(demo, d, "Twin.txt", "first").code(), 200);
    const QByteArray o = cloud.put(demo, d, "other.txt", "other").header("X-FILEID");
    QVERIFY(!cloud.makeFolder(demo, d, "Folder").isEmpty());
    const QByteArray sub = cloud.makeFolder(demo, d, "sub");
    const QByteArray s = cloud.put(demo, sub, "twin.TXT", "second").header("X-FILEID");
    const QByteArray g = cloud.makeFolder(demo, sub, "FOLDER");
    QVERIFY(!o.isEmpty() && !s.isEmpty() && !g.isEmpty());
    // This is the order names() sorts in, by character code, so capitals come first.
    const QStringList expected{QStringLiteral("Folder/"), QStringLiteral("Twin.txt"), QStringLiteral("other.txt"),
                               QStringLiteral("sub/")};
    QCOMPARE(cloud.names(demo, d), expected);
    for (QByteArray *text : {&path, &form})
        text->replace("{d}", d).replace("{o}", o).replace("{sub}", sub).replace("{s}", s).replace("{g}", g);

    if (!uploadName.isEmpty()) {
        const Answer answer = cloud.put(demo, d, uploadName, "third");
        // An upload reports the clash in X-CODE; the other routes report it in the HTTP status.
        QCOMPARE(answer.code(), 409);
    } else {
        const Answer answer = exchange(cloud.http, request(method, path, demo, form));
        QCOMPARE(answer.status, 409);
        QCOMPARE(answer.json().value(QStringLiteral("result")).toString(), QStringLiteral("fail"));
    }
    QCOMPARE(cloud.names(demo, d), expected);
    // sub is untouched as well: neither its file nor its folder moved or was renamed.
    QCOMPARE(cloud.names(demo, sub), (QStringList{QStringLiteral("FOLDER/"), QStringLiteral("twin.TXT")}));
}

void TestLocalCloudServer::boundsTheRequestHead()
{
    // Memory is measured on the shared cloud's process, as resident KiB before and after.
    const qint64 pid = cloud.process->processId();
    const qint64 before = residentKiB(pid);
    // A header line that never ends: the server answers 431 or closes, and
    // holds none of it.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), cloud.http);
    QVERIFY(socket.waitForConnected(kWaitMs));
    // The X-Long header line never ends, so the head can never be complete.
    socket.write("GET /info/host HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: ");
    const QByteArray piece(64 * 1024, 'a');
    qint64 sent = 0;
    // Sends up to 64 MiB in 64 KiB pieces, at most 1024 of them, and stops early once the server
    // closes.
    while (sent < 64 * 1024 * 1024 && socket.state() == QAbstractSocket::ConnectedState) {
        socket.write(piece);
        socket.waitForBytesWritten(kWaitMs);
        sent += piece.size();
    }
    QByteArray raw;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kWaitMs))
        if (socket.isOpen())
        raw += socket.readAll();
    if (socket.isOpen())
        raw += socket.readAll();
    // The test accepts either no reply at all or a 431; a reply that starts any other way fails.
    QVERIFY2(raw.isEmpty() || raw.startsWith("HTTP/1.1 431"), raw.left(100).constData());
    // Growth of 16 MiB or more counts as holding the head, which is well below the 64 MiB sent.
    QVERIFY2(residentKiB(pid) - before < 16 * 1024, "the server held the head");
    // Many short header lines count as well.
    QByteArray many = "GET /info/host HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // 4000 lines of up to 25 bytes each, close to 100 KB in total, with each line short on its
    // own.
    for (int i = 0; i < 4000; ++i)
        many += "X-Line-" + QByteArray::number(i) + ": 0123456789\r\n";
    const Answer answer = exchange(cloud.http, many + "\r\n");
    // Status 0 means the server closed without a reply that could be parsed.
    QVERIFY2(answer.status == 0 || answer.status == 431, QByteArray::number(answer.status).constData());
    // And the server still serves.
    QCOMPARE(cloud.get("/info/host", QByteArray()).status, 200);
}

// Each head announces a 100 MiB body (104857600 bytes) or gives no length, using chunked encoding.
// No body byte is ever sent.
void TestLocalCloudServer::refusesLargeBodiesOffTheUploadPath_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("announced") << QByteArray("POST /disk/api/0/fileops/delete HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                             "Content-Length: 104857600\r\n")
                               << QByteArray("413");
    QTest::newRow("login form") << QByteArray("POST /accounts/login.do HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                              "Content-Length: 104857600\r\n")
                                << QByteArray("413");
    QTest::newRow("of no length") << QByteArray("POST /disk/api/0/fileops/delete HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "Transfer-Encoding: chunked\r\n")
                                  << QByteArray("411");
}

// Answered on the head, before a byte of the body is read.
void TestLocalCloudServer::refusesLargeBodiesOffTheUploadPath()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, status);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), cloud.http);
    QVERIFY(socket.waitForConnected(kWaitMs));
    // The cookie and content type finish the head, followed by the blank line. No body follows, so
    // any reply must come from the head alone.
    socket.write(head + "Cookie: HM_CU=" + demo + "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n");
    QByteArray raw;
    // Reading stops at the end of the reply's head, because the server might keep the connection
    // open waiting for a body.
    while (!raw.contains("\r\n\r\n") && socket.state() == QAbstractSocket::ConnectedState
           && socket.waitForReadyRead(kWaitMs))
        if (socket.isOpen())
        raw += socket.readAll();
    if (socket.isOpen())
        raw += socket.readAll();
    QVERIFY2(raw.startsWith("HTTP/1.1 " + status), raw.left(100).constData());
}

void TestLocalCloudServer::streamsAnUploadToDiskAndDropsACutOne()
{
    const QDir blobs(dataFolder + QStringLiteral("/blobs"));
    const QStringList blobsBefore = blobs.entryList(QDir::Files);
    // Upload bodies still arriving are written under incoming; finished content ends up in blobs.
    const QDir incoming(dataFolder + QStringLiteral("/incoming"));

    // 8 MiB is declared but only 4 MiB is sent, so the upload never completes.
    const qint64 size = 8 * 1024 * 1024;
    const QByteArray half(int(size / 2), 'u');
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), cloud.http);
    QVERIFY(socket.waitForConnected(kWaitMs));
    socket.write(upload("1", "cut.bin", size, "Cookie: HM_CU=" + demo + "\r\n") + "\r\n" + half);
    QVERIFY(socket.waitForBytesWritten(kWaitMs));
    // The half that arrived is on disk, not in memory.
    const auto arrived = [&incoming] {
        qint64 bytes = 0;
        for (const QFileInfo &file : incoming.entryInfoList(QDir::Files))
            bytes += file.size();
        return bytes;
    };
    // The sizes of all files in incoming must add up to exactly the 4 MiB sent, which shows the
    // body is written to disk as it arrives.
    QTRY_COMPARE_WITH_TIMEOUT(arrived(), qint64(half.size()), kWaitMs);
    // abort resets the connection at once without sending anything more.
    socket.abort();
    // The partial file must vanish, and neither a blob nor a listing entry may appear.
    QTRY_COMPARE_WITH_TIMEOUT(incoming.entryList(QDir::Files), QStringList(), kWaitMs);
    QCOMPARE(blobs.entryList(QDir::Files), blobsBefore);
    QVERIFY(!cloud.names(demo, "1").contains(QStringLiteral("cut.bin")));

    // A whole one lands in blobs/ under its hash.
    const QByteArray whole = QByteArray("whole ").repeated(300000);
    QCOMPARE(cloud.put(demo, "1", "whole.bin", whole).code(), 200);
    // Blobs are named by the lowercase SHA-1 hex of their content.
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Sha1).toHex());
    QCOMPARE(readAll(blobs.filePath(hash)), whole);
    QCOMPARE(incoming.entryList(QDir::Files), QStringList());
}

void TestLocalCloudServer::servesDownloadsFromAPosition_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("resumed");    // the path names the revision
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");          // one past the last byte; -1: the end
    QTest::newRow("whole") << QByteArray() << false << 200 << 0 << -1;
    // X-FILE-SEEK-POS resumes from byte 100 with status 200, on the path that names revision 1.
    QTest::newRow("seek position") << QByteArray("X-FILE-SEEK-POS: 100") << true << 200 << 100 << -1;
    QTest::newRow("range from") << QByteArray("Range: bytes=1000-") << false << 206 << 1000 << -1;
    // The range is inclusive: bytes 5 to 9 are five bytes, so `to` is 10.
    QTest::newRow("range between") << QByteArray("Range: bytes=5-9") << false << 206 << 5 << 10;
    // The last seven bytes of 1800 start at 1793 and run to the end.
    QTest::newRow("last bytes") << QByteArray("Range: bytes=-7") << false << 206 << int(content.size() - 7) << -1;
}

void TestLocalCloudServer::servesDownloadsFromAPosition()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, resumed);
    QFETCH(int, status);
    QFETCH(int, from);
    QFETCH(int, to);
    // A resumed download names the revision: /file/d/1/<id>/1/.
    const QByteArray path = "/file/d/1/" + fileId + (resumed ? "/1/" : "/") + "?cd=PCW";
    const Answer answer = exchange(cloud.http, request("GET", path, demo, QByteArray(),
                                                       header.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{header}));
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.code(), 200);
    // mid with -1 takes everything to the end; otherwise it takes to - from bytes, for example 10
    // - 5 = 5 for "range between". X-CODE is 200 in every row.
    QCOMPARE(answer.body, content.mid(from, to < 0 ? -1 : to - from));
}

// A data folder as the first format of the program wrote it: one disk next
// to the accounts, blobs readable to all.
QString TestLocalCloudServer::writeFormerDataFolder(const QString &name, int extraFiles)
{
    const QString folder = TestEnvironment::instance()->makeFolder(name);
    QDir().mkpath(folder + QStringLiteral("/blobs"));
    const QByteArray old = "kept from before";
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(old, QCryptographicHash::Sha1).toHex());
    // The only blob, "kept from before", named by its SHA-1 hex like current blobs.
    writeAll(folder + QStringLiteral("/blobs/") + hash, old);
    // Set to 0644 so the test can check that loading the folder tightens it to 0600.
    QFile::setPermissions(folder + QStringLiteral("/blobs/") + hash,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // One file entry of the old items list; every file points at the same blob, size and revision.
    const auto file = [&hash, &old](int id, const QString &parent, const QString &fileName) {
        return QJsonObject{{QStringLiteral("id"), QString::number(id)}, {QStringLiteral("parentId"), parent},
                           {QStringLiteral("name"), fileName}, {QStringLiteral("isDir"), false},
                           {QStringLiteral("bytes"), double(old.size())}, {QStringLiteral("hash"), hash},
                           {QStringLiteral("revision"), QStringLiteral("1")},
                           {QStringLiteral("modified"), QStringLiteral("2026-01-02T03:04:05.000Z")}};
    };
    // The root is id 1 under parent 0, the folder docs is 100 and old.txt is 101; extra files take
    // ids from 200 upwards.
    QJsonArray items{QJsonObject{{QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("parentId"), QStringLiteral("0")},
                                 {QStringLiteral("name"), QString()}, {QStringLiteral("isDir"), true}},
                     QJsonObject{{QStringLiteral("id"), QStringLiteral("100")}, {QStringLiteral("parentId"), QStringLiteral("1")},
                                 {QStringLiteral("name"), QStringLiteral("docs")}, {QStringLiteral("isDir"), true}},
                     file(101, QStringLiteral("100"), QStringLiteral("old.txt"))};
    QJsonArray history;
    // Each extra file also gets an ES history entry, with histids counting up from 10000001.
    for (int i = 0; i < extraFiles; ++i) {
        items.append(file(200 + i, QStringLiteral("100"), QStringLiteral("many-%1.txt").arg(i)));
        history.append(QJsonObject{{QStringLiteral("histid"), QString::number(10000001 + i)},
                                   {QStringLiteral("acttype"), QStringLiteral("EF0")},
                                   {QStringLiteral("fileid"), QString::number(200 + i)},
                                   {QStringLiteral("folderid"), QStringLiteral("100")},
                                   {QStringLiteral("filename"), QStringLiteral("many-%1").arg(i)},
                                   {QStringLiteral("extension"), QStringLiteral("txt")}});
    }
    const QString salt = QStringLiteral("00112233");
    // nextId and nextHistId are one past the ids written above: with 3 extra files they are 203
    // and 10000004.
    const QJsonObject state{
        {QStringLiteral("version"), 1},
        {QStringLiteral("rootId"), QStringLiteral("1")},
        {QStringLiteral("nextId"), 200 + extraFiles},
        {QStringLiteral("nextHistId"), double(10000001 + extraFiles)},
        {QStringLiteral("nextTask"), 1},
        {QStringLiteral("account"), QJsonObject{{QStringLiteral("diskId"), QStringLiteral("DISK1")},
                                                {QStringLiteral("rootId"), QStringLiteral("1")},
                                                {QStringLiteral("channel"), QStringLiteral("CH1")}}},
        {QStringLiteral("device"), QJsonObject()},
        {QStringLiteral("devices"), QJsonObject{{QStringLiteral("DEV1"),
                                                 QJsonObject{{QStringLiteral("id"), QStringLiteral("DEV1")},
                                                             {QStringLiteral("name"), QStringLiteral("old pc")},
                                                             {QStringLiteral("status"), QStringLiteral("Y")}}}}},
        {QStringLiteral("nextDevice"), 2},
        {QStringLiteral("histories"), QJsonObject{{QStringLiteral("ES"), history}}},
        {QStringLiteral("items"), items},
        {QStringLiteral("logins"),
         QJsonObject{{QStringLiteral("demo"),
                      QJsonObject{{QStringLiteral("salt"), salt},
                                  {QStringLiteral("password"), sha256Hex(salt.toUtf8() + "old pw")},
                                  {QStringLiteral("tokens"), QJsonObject{{sha256Hex("oldtoken"), QStringLiteral("U1")}}}}}}}};
    // Only state.json and blobs/ are written; no state.db exists yet.
    writeAll(folder + QStringLiteral("/state.json"), QJsonDocument(state).toJson());
    return folder;
}

void TestLocalCloudServer::loadsAndUpgradesTheFormerDataFormat()
{
    // Three extra files, so docs holds old.txt and many-0 to many-2, four names in all.
    const QString folder = writeFormerDataFolder(QStringLiteral("former"), 3);
    Cloud former;
    QVERIFY2(former.start({QStringLiteral("--data"), folder}), former.output.constData());
    // A token sign-in against the old token map. On success, X-TavoLogin-Error carries "200 OK".
    const Answer signIn = exchange(former.http, request("POST", "/accounts/pcauthtoken.do", QByteArray(),
                                                        "id=demo&authtoken=oldtoken&udid=U1"));
    QCOMPARE(signIn.header("X-TavoLogin-Error"), QByteArray("200 OK"));
    // The old salted password still works after loading.
    const QByteArray session = former.signIn("demo", "old%20pw");
    QVERIFY(!session.isEmpty());
    QCOMPARE(former.names(session, "100").size(), 4);
    const Answer download = former.get("/file/d/100/101/?cd=PCW", session);
    QCOMPARE(download.body, QByteArray("kept from before"));
    // The device from the old devices map answers with its old name.
    QVERIFY2(former.get("/disk/api/0/device/info?device_id=DEV1", session).body.contains("old pc"),
             "the devices came along");
    // Moved into the store at once; the old file is put aside, not read again.
    QVERIFY(QFile::exists(folder + QStringLiteral("/state.db")));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/state.json")));
    QVERIFY(QFile::exists(folder + QStringLiteral("/state.json.upgraded")));
    // Every blob, including the one written as 0644, must now be 0600.
    for (const QString &blob : QDir(folder + QStringLiteral("/blobs")).entryList(QDir::Files))
        QCOMPARE(mode(folder + QStringLiteral("/blobs/") + blob), 0600);
    // stop kills the process and collects the rest of its output, where the log line about the
    // upgrade is searched for.
    former.stop();
    QVERIFY2(former.output.contains("upgraded the data folder"), former.output.constData());

    // Upgraded once: the next start reads it as it is.
    Cloud again;
    QVERIFY2(again.start({QStringLiteral("--data"), folder}), again.output.constData());
    const QByteArray later = again.signIn("demo", "old%20pw");
    QCOMPARE(again.get("/file/d/100/101/?cd=PCW", later).body, QByteArray("kept from before"));
    again.stop();
    // The second start logs nothing containing "upgraded", so the upgrade ran once only.
    QVERIFY2(!again.output.contains("upgraded"), again.output.constData());
}

// Restarted with much data, the cloud must not answer before it can: a
// sign-in on its first connection gets the real answer.
void TestLocalCloudServer::answersSignInsFromItsFirstConnection()
{
    // 40000 extra files and history entries make the data folder large.
    const QString folder = writeFormerDataFolder(QStringLiteral("large"), 40000);
    // A port known before the start, so the test can knock while it loads;
    // below the range the system hands out to outgoing connections and to
    // other programs' servers on port 0, so that no other program takes it
    // meanwhile and answers in the cloud's stead.
    int top = readAll(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range")).split('\t').value(0).trimmed().toInt()
              - 1;
    // A missing or too low range falls back to 59000.
    if (top <= 20100)
        top = 59000;
    quint16 port = 0;
    // Up to 200 random tries. Each probe closes its port when it leaves scope at the end of its
    // attempt, so the port is free again when the cloud is started with it.
    for (int attempt = 0; attempt < 200 && port == 0; ++attempt) {
        QTcpServer probe;
        const quint16 tried = quint16(20000 + QRandomGenerator::global()->bounded(top - 20000));
        if (probe.listen(QHostAddress::LocalHost, tried))
            port = tried;
    }
    QVERIFY(port != 0);
    QProcess process;
    // The program's output goes straight to the test's own, because no port line is awaited here.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(kProgram, {QStringLiteral("--data"), folder, QStringLiteral("--http-port"), QString::number(port),
                             QStringLiteral("--push-port"), QStringLiteral("0")});
    QVERIFY(process.waitForStarted(kWaitMs));
    const QByteArray signIn = request("POST", "/accounts/pcauthtoken.do", QByteArray(),
                                      "id=demo&authtoken=oldtoken&udid=U1");
    Answer answer;
    QElapsedTimer waited;
    waited.start();
    // Connects again and again until a reply arrives, the time runs out or the program exits; a
    // refused connect waits 2 ms and retries. Any reply with a status ends the loop, so the first
    // reply the cloud gives must already be the successful sign-in.
    while (answer.status == 0 && waited.elapsed() < kWaitMs && process.state() == QProcess::Running) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForConnected(1000)) {
            QTest::qWait(2);
            continue;
        }
        socket.write(signIn);
        QByteArray raw;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kWaitMs))
            if (socket.isOpen())
        raw += socket.readAll();
        if (socket.isOpen())
        if (socket.isOpen())
            raw += socket.readAll();
        answer = parse(raw);
    }
    // Killed before the checks, so they run with the program already ended.
    process.kill();
    process.waitForFinished(kWaitMs);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.header("X-TavoLogin-Error"), QByteArray("200 OK"));
}

bool TestLocalCloudServer::startSolo(Cloud &solo, const QString &folder, const QStringList &more)
{
    // The password file sits next to the folder as folder + ".pw", and the data goes in
    // folder/data; any extra arguments follow the account's.
    const QString password = folder + QStringLiteral(".pw");
    return writeAll(password, "solo pw\n")
           && solo.start(QStringList{QStringLiteral("--data"), folder + QStringLiteral("/data"),
                                     QStringLiteral("--account"), QStringLiteral("solo"),
                                     QStringLiteral("--password-file"), password}
                         + more);
}

// Each change is killed right after its answer; the restarted cloud has it.
void TestLocalCloudServer::keepsEachAcknowledgedChangeThroughAKill()
{
    // A folder of its own, so the restarts never touch the shared cloud.
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("killed"));
    Cloud solo;
    QByteArray session;
    // Each restart kills with SIGKILL, starts again on the same data folder and signs in again,
    // replacing session for the checks that follow.
    const auto restart = [&] {
        solo.stop();   // SIGKILL: no chance to write anything more
        solo.output.clear();
        if (!startSolo(solo, folder))
            return false;
        session = solo.signIn("solo", "solo%20pw");
        return !session.isEmpty();
    };
    QVERIFY2(startSolo(solo, folder), solo.output.constData());
    session = solo.signIn("solo", "solo%20pw");
    const Answer put = solo.put(session, "1", "kept.txt", "acknowledged");
    QCOMPARE(put.code(), 200);
    const QByteArray file = put.header("X-FILEID");
    const QByteArray doomed = solo.put(session, "1", "doomed.txt", "to delete").header("X-FILEID");
    QVERIFY(!doomed.isEmpty());
    QVERIFY2(restart(), solo.output.constData());
    // Both uploads survive the first kill, listed in sorted order.
    QCOMPARE(solo.names(session, "1"), (QStringList{QStringLiteral("doomed.txt"), QStringLiteral("kept.txt")}));
    QCOMPARE(solo.get("/file/d/1/" + file + "/?cd=PCW", session).body, QByteArray("acknowledged"));

    const QByteArray made = solo.makeFolder(session, "1", "made");
    QVERIFY(!made.isEmpty());
    QVERIFY2(restart(), solo.output.constData());
    QVERIFY(solo.names(session, "1").contains(QStringLiteral("made/")));

    // The move is acknowledged with 200 before the kill that follows.
    QCOMPARE(solo.get("/disk/api/0/file/move?fileid=" + file + "&target=" + made, session).status, 200);
    QVERIFY2(restart(), solo.output.constData());
    QCOMPARE(solo.names(session, made), QStringList{QStringLiteral("kept.txt")});
    QCOMPARE(solo.get("/file/d/" + made + '/' + file + "/?cd=PCW", session).body, QByteArray("acknowledged"));

    QCOMPARE(solo.post("/disk/api/0/fileops/delete?cd=PCW", session, "fileid=" + doomed).status, 200);
    QVERIFY2(restart(), solo.output.constData());
    QCOMPARE(solo.names(session, "1"), QStringList{QStringLiteral("made/")});
    // Its content went with it; the kept one stays.
    const QStringList blobs = QDir(folder + QStringLiteral("/data/blobs")).entryList(QDir::Files);
    // Only the kept file's blob remains, named by the SHA-1 hex of "acknowledged"; the deleted
    // file's blob is gone.
    QCOMPARE(blobs, QStringList{QString::fromLatin1(QCryptographicHash::hash("acknowledged", QCryptographicHash::Sha1).toHex())});
}

void TestLocalCloudServer::stopsCleanlyOnASignal_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QByteArray>("name");
    // SIGTERM is what `kill` sends by default, and SIGINT what Ctrl+C sends.
    QTest::newRow("kill") << int(SIGTERM) << QByteArray("SIGTERM");
    QTest::newRow("Ctrl+C") << int(SIGINT) << QByteArray("SIGINT");
}

void TestLocalCloudServer::stopsCleanlyOnASignal()
{
    QFETCH(int, number);
    QFETCH(QByteArray, name);
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("stopped-") + QString::fromLatin1(name));
    Cloud solo;
    QVERIFY2(startSolo(solo, folder), solo.output.constData());
    const QByteArray session = solo.signIn("solo", "solo%20pw");
    QCOMPARE(solo.put(session, "1", "last.txt", "last words").code(), 200);

    // This fails if the program is still running after kWaitMs.
    QVERIFY(solo.signal(number));
    QCOMPARE(solo.process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(solo.process->exitCode(), 0);
    // A clean stop means a normal exit, exit code 0 and a log line naming the signal, such as
    // "stopped on SIGTERM".
    QVERIFY2(solo.output.contains("stopped on " + name), solo.output.constData());

    Cloud again;
    QVERIFY2(startSolo(again, folder), again.output.constData());
    // A new cloud on the same folder still lists last.txt, so the upload saved before the signal
    // survives the stop.
    QCOMPARE(again.names(again.signIn("solo", "solo%20pw"), "1"), QStringList{QStringLiteral("last.txt")});
}

void TestLocalCloudServer::writesTheHistoryKeysTheReplayReads_data()
{
    QTest::addColumn<QByteArray>("method");   // UPLOAD: an upload of form's name into {p}
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<QString>("acttype");
    // The keys the clients' replay reads for the action, with their values;
    // "*" is any value that is not empty.
    QTest::addColumn<QStringList>("keys");
    // In the folder {p}: the file {f} "f.txt", the folder {d} "d" (holding
    // "inner.txt") and the folder {t}.
    const auto row = [](const char *tag, const char *method, const char *path, const char *form,
                        const char *acttype, const QStringList &keys) {
        QTest::newRow(tag) << QByteArray(method) << QByteArray(path) << QByteArray(form)
                           << QString::fromLatin1(acttype) << keys;
    };
    // UPLOAD with an empty path is a new file; "OVERWRITE" in path turns it into an overwrite of
    // revision 1.
    row("upload", "UPLOAD", "", "new.txt", "EF0", {"fileid=*", "filename=new", "extension=txt"});
    row("upload over a file", "UPLOAD", "OVERWRITE", "f.txt", "EF1", {"fileid={f}", "filename=f", "extension=txt"});
    row("new folder", "POST", "/disk/api/0/fileops/check_folder", "folderid={p}&foldername=nf", "ED0",
        {"folderid=*", "foldername=nf"});
    row("file rename", "GET", "/disk/api/0/file/rename?fileid={f}&filename=g&extension=md", "", "EF6",
        {"fileid={f}", "filename=g", "extension=md"});
    row("folder rename", "GET", "/disk/api/0/folder/rename?folderid={d}&foldername=e", "", "ED6",
        {"folderid={d}", "foldername=e"});
    row("file move", "GET", "/disk/api/0/file/move?fileid={f}&target={t}", "", "EF3",
        {"fileid={f}", "filename=f", "extension=txt", "tofolderid={t}"});
    row("folder move", "GET", "/disk/api/0/folder/move?folderid={d}&target={t}", "", "ED3",
        {"folderid={d}", "foldername=d", "tofolderid={t}"});
    row("move through fileops", "GET", "/disk/api/0/fileops/move?current={p}&target={t}&folderid={d}", "", "ED3",
        {"folderid={d}", "foldername=d", "tofolderid={t}"});
    row("file copy", "POST", "/disk/api/0/file/copy", "targetfolderid={t}&fileid={f}&filenm=c.txt", "EF2",
        {"fileid=*", "filename=c", "extension=txt"});
    row("folder copy", "POST", "/disk/api/0/fileops/copy", "folderid={d}&targetfolderid={t}", "ED2",
        {"folderid=*", "foldername=d"});
    row("file delete", "POST", "/disk/api/0/fileops/delete", "fileid={f}", "EF4", {"fileid={f}"});
    row("folder delete", "POST", "/disk/api/0/fileops/delete", "folderid={d}", "ED4", {"folderid={d}"});
    // drop with deleteyn=Y is expected to write the same ED4 entry as a folder delete.
    row("drop", "GET", "/disk/api/0/drop?folderid={d}&deleteyn=Y", "", "ED4", {"folderid={d}"});
}

void TestLocalCloudServer::writesTheHistoryKeysTheReplayReads()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, form);
    QFETCH(QString, acttype);
    QFETCH(QStringList, keys);
    const QByteArray tag = QByteArray(QTest::currentDataTag()).replace(' ', '-');
    const QByteArray p = cloud.makeFolder(demo, "1", "hist-" + tag);
    const QByteArray f = cloud.put(demo, p, "f.txt", "f").header("X-FILEID");
    const QByteArray d = cloud.makeFolder(demo, p, "d");
    const QByteArray t = cloud.makeFolder(demo, p, "t");
    QCOMPARE(cloud.put(demo, d, "inner.txt", "inner").code(), 200);
    QVERIFY(!f.isEmpty() && !d.isEmpty() && !t.isEmpty());
    // The same fill is used on path, form and the expected keys, so "fileid={f}" is compared
    // against the real id.
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("{p}"), QString::fromLatin1(p))
            .replace(QStringLiteral("{f}"), QString::fromLatin1(f))
            .replace(QStringLiteral("{d}"), QString::fromLatin1(d))
            .replace(QStringLiteral("{t}"), QString::fromLatin1(t));
    };
    // Only entries written after this id count.
    const qint64 before = cloud.currentHistory(demo);

    if (method == "UPLOAD") {
        // The overwrite headers name revision 1.
        const QByteArray overwrite = path.isEmpty() ? QByteArray()
                                                    : QByteArray("X-UPLOADMODE: OVERWRITE\r\nX-REVISIONID: 1\r\n");
        const QByteArray content = "new content";
        const Answer answer = exchange(cloud.http, upload(p, form, content.size(),
                                                          "Cookie: HM_CU=" + demo + "\r\n" + overwrite) + "\r\n" + content);
        QCOMPARE(answer.code(), 200);
    } else {
        const Answer answer = exchange(cloud.http, request(method, fill(QString::fromLatin1(path)).toLatin1(), demo,
                                                           fill(QString::fromLatin1(form)).toLatin1()));
        QVERIFY2(answer.status == 200, answer.body.constData());
    }

    const QList<QJsonObject> entries = cloud.historySince(demo, before);
    // Exactly one entry: each action must write one history entry, no more and no fewer.
    QCOMPARE(entries.size(), 1);
    const QJsonObject entry = entries.first();
    QCOMPARE(entry.value(QStringLiteral("acttype")).toString(), acttype);
    QCOMPARE(entry.value(QStringLiteral("taskyn")).toString(), QStringLiteral("N"));
    QVERIFY(!entry.value(QStringLiteral("histid")).toString().isEmpty());
    // Each key has the form name=value, and section splits at the first '=' only. Example:
    // "fileid=*" checks that fileid is not empty, and "filename=g" checks that it equals g.
    for (const QString &key : std::as_const(keys)) {
        const QString name = key.section(QLatin1Char('='), 0, 0);
        const QString expected = fill(key.section(QLatin1Char('='), 1));
        const QString value = entry.value(name).toString();
        QVERIFY2(expected == QLatin1String("*") ? !value.isEmpty() : value == expected,
                 qPrintable(name + QStringLiteral(": ") + value + QStringLiteral(" in ")
                            + QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact))));
    }
}

// A folder never goes below itself, however deep; and a deep tree is
// listed, copied and removed without the server running out of stack.
void TestLocalCloudServer::refusesACycleAtAnyDepth()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("deep"));
    Cloud solo;
    QVERIFY2(startSolo(solo, folder), solo.output.constData());
    const QByteArray session = solo.signIn("solo", "solo%20pw");
    // top plus 1099 nested "level" folders, 1100 levels in all.
    const QByteArray top = solo.makeFolder(session, "1", "top");
    QByteArray deepest = top;
    for (int level = 1; level < 1100; ++level) {
        deepest = solo.makeFolder(session, deepest, "level");
        QVERIFY2(!deepest.isEmpty(), qPrintable(QString::number(level)));
    }
    QCOMPARE(solo.put(session, deepest, "bottom.txt", "bottom").code(), 200);

    // Moving top under its deepest descendant would close a loop 1100 levels deep; it must be
    // refused with 409, leaving the root unchanged.
    const Answer moved = solo.get("/disk/api/0/folder/move?folderid=" + top + "&target=" + deepest, session);
    QCOMPARE(moved.status, 409);
    QCOMPARE(solo.names(session, "1"), QStringList{QStringLiteral("top/")});

    // Copying top into the root clashes with top itself.
    const Answer copied = solo.post("/disk/api/0/fileops/copy", session, "folderid=" + top + "&targetfolderid=1");
    QCOMPARE(copied.status, 409);   // the name is taken in the root
    const QByteArray aside = solo.makeFolder(session, "1", "aside");
    // Into aside the deep copy succeeds, and the delete that follows removes all 1100 levels of
    // the original.
    QCOMPARE(solo.post("/disk/api/0/fileops/copy", session, "folderid=" + top + "&targetfolderid=" + aside).status,
             200);
    QCOMPARE(solo.post("/disk/api/0/fileops/delete", session, "folderid=" + top).status, 200);
    QCOMPARE(solo.names(session, "1"), QStringList{QStringLiteral("aside/")});
    QCOMPARE(solo.names(session, aside), QStringList{QStringLiteral("top/")});
    // The process is still running, so neither the copy nor the delete brought it down.
    QCOMPARE(solo.process->state(), QProcess::Running);
}

// 600 connections trickle their heads one byte at a time, and never end
// them: sign-in and listing are answered all the same. The cloud here would
// cut them only after ten minutes, so each answer comes while every one of
// them still trickles, however slow the machine is.
void TestLocalCloudServer::answersWhileManyConnectionsSayLittle()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("trickled"));
    Cloud solo;
    // --head-time is in milliseconds, so 600000 is the ten minutes.
    QVERIFY2(startSolo(solo, folder, {QStringLiteral("--head-time"), QStringLiteral("600000")}),
             solo.output.constData());
    // About 12 KB of padding at 20 ms a byte takes some four minutes per head, so none finishes
    // during the test.
    const QByteArray head = "GET /disk/api/2/metadata/1/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: "
                            + QByteArray(12000, 'p') + "\r\n\r\n";
    Tricklers tricklers(solo.http, 600, head, 20);
    QCOMPARE(tricklers.connected(), 600);
    // Waits until at least two bytes have gone out on every open connection, so all 600 are
    // trickling before the sign-in.
    QTRY_VERIFY_WITH_TIMEOUT(tricklers.sent() >= 2, kWaitMs);

    const QByteArray session = solo.signIn("solo", "solo%20pw");
    QVERIFY(!session.isEmpty());
    QCOMPARE(solo.get("/disk/api/2/metadata/1/?cd=PCW", session).status, 200);
    // None of the tricklers was cut while the sign-in and the listing were served.
    QCOMPARE(tricklers.stillOpen(), 600);
    QVERIFY(tricklers.sent() < tricklers.headSize());
}

void TestLocalCloudServer::cutsAHeadThatTricklesPastItsTime()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("cut-heads"));
    Cloud solo;
    // A head time of one second.
    QVERIFY2(startSolo(solo, folder, {QStringLiteral("--head-time"), QStringLiteral("1000")}),
             solo.output.constData());
    // A connection that waits longer than the head time before its head,
    // and then sends it at once, is answered: the time runs from the
    // head's first byte.
    QTcpSocket waiting;
    waiting.connectToHost(QStringLiteral("127.0.0.1"), solo.http);
    QVERIFY(waiting.waitForConnected(kWaitMs));
    QTest::qWait(2000);
    waiting.write("GET /info/host HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray raw;
    while (waiting.state() == QAbstractSocket::ConnectedState && waiting.waitForReadyRead(kWaitMs))
        raw += waiting.readAll();
    raw += waiting.readAll();
    QVERIFY2(raw.startsWith("HTTP/1.1 200"), raw.constData());

    // Heads that would take 40 s, a byte every 20 ms or slower: each is cut
    // long before its end, although it never fell silent.
    const QByteArray head = "GET /info/host HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + QByteArray(2000, 'p')
                            + "\r\n\r\n";
    // 2000 bytes of padding at 20 ms a byte gives the 40 s. With a one-second head time, each
    // connection must be cut within the first seconds.
    Tricklers tricklers(solo.http, 20, head, 20);
    QCOMPARE(tricklers.connected(), 20);
    // All 20 are eventually counted as closed by the server.
    QTRY_COMPARE_WITH_TIMEOUT(tricklers.stillOpen(), 0, kWaitMs);
    QVERIFY(tricklers.sent() < tricklers.headSize());
    // The server still answers a normal request afterwards.
    QCOMPARE(solo.get("/info/host", QByteArray()).status, 200);
}

// Twenty uploads cut while their bodies still stream in: what arrived of
// them goes with the connections.
void TestLocalCloudServer::removesCutUploadsAtOnce()
{
    const QDir incoming(dataFolder + QStringLiteral("/incoming"));
    std::vector<std::unique_ptr<QTcpSocket>> uploads;
    // Each upload announces 100 MiB and at first sends only its head.
    for (int i = 0; i < 20; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), cloud.http);
        QVERIFY(socket->waitForConnected(kWaitMs));
        socket->write(upload("1", "cut-" + QByteArray::number(i) + ".bin", 100 * 1024 * 1024,
                             "Cookie: HM_CU=" + demo + "\r\n") + "\r\n");
        uploads.push_back(std::move(socket));
    }
    // 5 MiB each, a piece to each in turn, as uploads side by side arrive.
    const QByteArray piece(64 * 1024, 'c');
    // 80 rounds of 64 KiB is 5 MiB per upload, 100 MiB across the twenty.
    for (int round = 0; round < 80; ++round) {
        for (auto &socket : uploads) {
            socket->write(piece);
            // Each piece is handed to the system in full before the next socket's piece, so the
            // bytes have been sent before the abort.
            while (socket->bytesToWrite() > 0)
                QVERIFY(socket->waitForBytesWritten(kWaitMs));
        }
    }
    // abort resets every connection with nothing more sent.
    for (auto &socket : uploads)
        socket->abort();
    // With the connections, not at the body's time limit (ten minutes of
    // silence), however slow the machine.
    QTRY_COMPARE_WITH_TIMEOUT(incoming.entryList(QDir::Files), QStringList(), kWaitMs);
}

void TestLocalCloudServer::refusesToDropTheRoot()
{
    const qint64 before = cloud.currentHistory(demo);
    // drop on folder 1, the root. It must be refused with a 4xx or 5xx, write no history entry and
    // leave owner.txt listed.
    const Answer answer = cloud.get("/disk/api/0/drop?folderid=1&deleteyn=Y", demo);
    QVERIFY2(answer.status >= 400, answer.body.constData());
    QCOMPARE(cloud.historySince(demo, before), QList<QJsonObject>());
    QVERIFY(cloud.names(demo, "1").contains(QStringLiteral("owner.txt")));
}

void TestLocalCloudServer::pairsEachPasswordFileWithItsAccount()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("pairs"));
    QVERIFY(writeAll(folder + QStringLiteral("/a.pw"), "alpha pw\n"));
    QVERIFY(writeAll(folder + QStringLiteral("/b.pw"), "beta pw\n"));
    const QString data = folder + QStringLiteral("/data");
    // b's file after a without one: which account it belongs to is unclear.
    Cloud unclear;
    // start returns false because the program exits before printing its ports; waitForFinished
    // then collects the exit code and the rest of the output.
    QVERIFY(!unclear.start({QStringLiteral("--data"), data, QStringLiteral("--account"), QStringLiteral("a"),
                            QStringLiteral("--account"), QStringLiteral("b"), QStringLiteral("--password-file"),
                            folder + QStringLiteral("/b.pw")}));
    unclear.process->waitForFinished(kWaitMs);
    unclear.output += unclear.process->readAll();
    QCOMPARE(unclear.process->exitCode(), 1);
    QVERIFY2(unclear.output.contains("--account a needs its --password-file"), unclear.output.constData());

    Cloud paired;
    QVERIFY2(paired.start({QStringLiteral("--data"), data, QStringLiteral("--account"), QStringLiteral("a"),
                           QStringLiteral("--password-file"), folder + QStringLiteral("/a.pw"),
                           QStringLiteral("--account"), QStringLiteral("b"), QStringLiteral("--password-file"),
                           folder + QStringLiteral("/b.pw")}),
             paired.output.constData());
    QVERIFY(!paired.signIn("a", "alpha%20pw").isEmpty());
    QVERIFY(!paired.signIn("b", "beta%20pw").isEmpty());
    // A password does not carry over to another account.
    QVERIFY(paired.signIn("a", "beta%20pw").isEmpty());
}

void TestLocalCloudServer::splitsThePathBeforeDecoding_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");   // X-CODE for downloads
    // Read as one segment, the id "1%2F" names no folder, hence 404.
    QTest::newRow("metadata of an id with a slash") << QByteArray("/disk/api/2/metadata/1%2F?cd=PCW") << 404;
    QTest::newRow("download, revision in the id") << QByteArray("/file/d/1/{file}%2F1/?cd=PCW") << 404;
    QTest::newRow("download from another folder") << QByteArray("/file/d/{other}/{file}/?cd=PCW") << 404;
    // %31 is the encoded digit 1 inside its own segment, so the download of the root's file
    // succeeds.
    QTest::newRow("download, encoded digits") << QByteArray("/file/d/%31/{file}/?cd=PCW") << 200;
}

void TestLocalCloudServer::splitsThePathBeforeDecoding()
{
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    // {other} becomes a folder that does not hold owner.txt.
    const QByteArray elsewhere = cloud.makeFolder(demo, "1", "elsewhere");
    path.replace("{file}", fileId).replace("{other}", elsewhere);
    const Answer answer = cloud.get(path, demo);
    // Downloads are judged by X-CODE and by whether the content came back; metadata by the HTTP
    // status.
    if (path.startsWith("/file/")) {
        QCOMPARE(answer.code(), status);
        QCOMPARE(answer.body.contains("owner's words"), status == 200);
    } else {
        QCOMPARE(answer.status, status);
    }
}

void TestLocalCloudServer::brakesRepeatedWrongPasswords()
{
    // Signs in as other with a form password and keeps the first three characters of
    // X-TavoLogin-Error, such as "404" or "200".
    const auto tryPassword = [this](const QByteArray &password) {
        return exchange(cloud.http, request("POST", "/accounts/login.do", QByteArray(), "id=other&pw=" + password))
            .header("X-TavoLogin-Error")
            .left(3);
    };
    // Five wrong passwords in a row, each answered 404.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(tryPassword("wrong"), QByteArray("404"));
    // Held: even the right password is refused for now, with the login
    // server's answer for a sign-in blocked after failures.
    QCOMPARE(tryPassword("other%20pw"), QByteArray("406"));
    // While the hold lasts, a wrong password also gets 406.
    QCOMPARE(tryPassword("wrong"), QByteArray("406"));
    // After 1.1 s the hold is over, so it lasts less than that.
    QTest::qWait(1100);
    QCOMPARE(tryPassword("other%20pw"), QByteArray("200"));
    // Forgiven: the count starts again.
    QCOMPARE(tryPassword("wrong"), QByteArray("404"));
    QCOMPARE(tryPassword("other%20pw"), QByteArray("200"));
}

void TestLocalCloudServer::undoesAChangeItCannotSave_data()
{
    // The change, made while another program holds state.db's write lock;
    // {f} is the file "f.txt", {d} the folder "d" (holding "inner.txt") and
    // {t} the folder "t", all in the root.
    QTest::addColumn<QByteArray>("method");   // UPLOAD: form names the file
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("form");
    QTest::newRow("new file") << QByteArray("UPLOAD") << QByteArray() << QByteArray("new.txt");
    QTest::newRow("new content") << QByteArray("UPLOAD") << QByteArray("OVERWRITE") << QByteArray("f.txt");
    QTest::newRow("new folder") << QByteArray("POST") << QByteArray("/disk/api/0/fileops/check_folder")
                                << QByteArray("folderid=1&foldername=nf");
    QTest::newRow("rename") << QByteArray("GET") << QByteArray("/disk/api/0/file/rename?fileid={f}&filename=g&extension=txt")
                            << QByteArray();
    QTest::newRow("move") << QByteArray("GET") << QByteArray("/disk/api/0/file/move?fileid={f}&target={d}")
                          << QByteArray();
    QTest::newRow("folder copy") << QByteArray("POST") << QByteArray("/disk/api/0/fileops/copy")
                                 << QByteArray("folderid={d}&targetfolderid={t}");
    QTest::newRow("folder delete") << QByteArray("POST") << QByteArray("/disk/api/0/fileops/delete")
                                   << QByteArray("folderid={d}");
    // Adding a device is a change that writes no history entry, which the check at the end allows
    // for.
    QTest::newRow("device") << QByteArray("GET") << QByteArray("/disk/api/0/device/add?name=pc") << QByteArray();
}

// A change the store refuses is answered with an error and undone: the
// listings answer as before, meanwhile and once the lock is gone, the next
// request saves none of it, and a restarted cloud has none of it either.
void TestLocalCloudServer::undoesAChangeItCannotSave()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, form);
    // The folder name carries the row's tag, so each row has its own cloud and data.
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("unsaved-")
                                                                  + QString::fromLatin1(QTest::currentDataTag()));
    Cloud solo;
    // A short store wait, so a change blocked by the lock gives up quickly.
    const QStringList shortWait{QStringLiteral("--store-wait"), QStringLiteral("200")};
    QVERIFY2(startSolo(solo, folder, shortWait), solo.output.constData());
    QByteArray session = solo.signIn("solo", "solo%20pw");
    const QByteArray f = solo.put(session, "1", "f.txt", "f").header("X-FILEID");
    const QByteArray d = solo.makeFolder(session, "1", "d");
    const QByteArray t = solo.makeFolder(session, "1", "t");
    QVERIFY(!f.isEmpty() && !d.isEmpty() && !t.isEmpty());
    QCOMPARE(solo.put(session, d, "inner.txt", "inner").code(), 200);
    // The account without the push port, which a restart picks anew.
    const auto accountInfo = [&] {
        QJsonObject info = solo.get("/disk/api/0/account/info", session).json();
        info.remove(QStringLiteral("port"));
        return QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
    };
    // Seven strings that must all stay equal: the root, d and t listings, the current history id,
    // the account info, the status of DEV1's device info and the blob file names.
    const auto state = [&] {
        return QStringList{solo.names(session, "1").join(QLatin1Char(',')), solo.names(session, d).join(QLatin1Char(',')),
                           solo.names(session, t).join(QLatin1Char(',')), QString::number(solo.currentHistory(session)),
                           accountInfo(),
                           QString::number(solo.get("/disk/api/0/device/info?device_id=DEV1", session).status),
                           QDir(folder + QStringLiteral("/data/blobs")).entryList(QDir::Files).join(QLatin1Char(','))};
    };
    const QStringList before = state();
    QVERIFY(before.at(0).contains(QLatin1String("f.txt")));
    path.replace("{f}", f).replace("{d}", d).replace("{t}", t);
    form.replace("{f}", f).replace("{d}", d).replace("{t}", t);

    {
        // A second SQLite connection from the test itself. BEGIN IMMEDIATE holds the database's
        // write lock until ROLLBACK, so the cloud's write has to wait and then fail.
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(folder + QStringLiteral("/data/state.db"));
        QVERIFY(holder.open());
        QSqlQuery lock(holder);
        QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
        if (method == "UPLOAD") {
            const QByteArray overwrite = path.isEmpty() ? QByteArray()
                                                        : QByteArray("X-UPLOADMODE: OVERWRITE\r\nX-REVISIONID: 1\r\n");
            const QByteArray content = "refused content";
            const Answer answer = exchange(solo.http, upload("1", form, content.size(),
                                                             "Cookie: HM_CU=" + session + "\r\n" + overwrite)
                                                          + "\r\n" + content);
            // A refused upload carries X-CODE 500; other routes give a 5xx status.
            QCOMPARE(answer.code(), 500);
        } else {
            const Answer answer = exchange(solo.http, request(method, path, session, form));
            QVERIFY2(answer.status >= 500, answer.body.constData());
        }
        // While the lock is still held, reads already answer as they did before.
        QCOMPARE(state(), before);
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    }
    // holder and lock left scope at the closing brace, so no handle to the connection is still in
    // use when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    QCOMPARE(state(), before);

    // Kill and restart: the refused change must not come back from disk.
    solo.stop();
    solo.output.clear();
    QVERIFY2(startSolo(solo, folder, shortWait), solo.output.constData());
    session = solo.signIn("solo", "solo%20pw");
    QCOMPARE(state(), before);
    // No partial upload is left behind.
    QCOMPARE(QDir(folder + QStringLiteral("/data/incoming")).entryList(QDir::Files), QStringList());
    // The same change goes through now, once.
    if (method == "UPLOAD") {
        const QByteArray overwrite = path.isEmpty() ? QByteArray()
                                                    : QByteArray("X-UPLOADMODE: OVERWRITE\r\nX-REVISIONID: 1\r\n");
        // An upload of the 3 bytes "new".
        QCOMPARE(exchange(solo.http, upload("1", form, 3, "Cookie: HM_CU=" + session + "\r\n" + overwrite)
                                         + "\r\nnew")
                     .code(),
                 200);
    } else {
        const Answer answer = exchange(solo.http, request(method, path, session, form));
        QVERIFY2(answer.status == 200, answer.body.constData());
    }
    // A device addition writes no history, so 0 entries; every other change writes exactly 1.
    QCOMPARE(solo.historySince(session, before.at(3).toLongLong()).size(), path.contains("device") ? 0 : 1);
    // This time the change is visible, so the earlier refusal came from the lock.
    QVERIFY(state() != before);
}

// Uploads into a data folder on a file system too small for them: each is
// answered with the file server's error, the room goes back, and a small
// one is kept afterwards.
void TestLocalCloudServer::answersUploadsIntoAFullDataFolder()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("full"));
    const QString mountPoint = folder + QStringLiteral("/data");
    QVERIFY(QDir().mkpath(mountPoint));
    // A 3 MiB tmpfs over the data folder. Mounting needs privileges, so the test is skipped where
    // the call fails.
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=3m,mode=0700")
        != 0)
        QSKIP("mounting a small file system is not allowed here");
    // MNT_DETACH unmounts even while files there are still open, and the guard runs on every way
    // out of the test.
    const auto unmount = qScopeGuard([&mountPoint] { ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH); });
    Cloud solo;
    QVERIFY2(startSolo(solo, folder), solo.output.constData());
    const QByteArray session = solo.signIn("solo", "solo%20pw");
    QVERIFY(!session.isEmpty());
    // 6 MiB each, twice the size of the file system.
    const QByteArray large(6 * 1024 * 1024, 'L');
    for (int i = 0; i < 3; ++i) {
        const Answer answer = solo.put(session, "1", "large-" + QByteArray::number(i) + ".bin", large);
        // A reply must still come (HTTP 200), with X-CODE 500.
        QVERIFY2(answer.status == 200, qPrintable(QStringLiteral("upload %1: no answer").arg(i)));
        QCOMPARE(answer.code(), 500);
    }
    // No partial upload is left taking up space.
    QCOMPARE(QDir(mountPoint + QStringLiteral("/incoming")).entryList(QDir::Files), QStringList());
    QCOMPARE(solo.put(session, "1", "small.txt", "small").code(), 200);
    // Only the small file is listed; none of the failed uploads appear.
    QCOMPARE(solo.names(session, "1"), QStringList{QStringLiteral("small.txt")});
    solo.stop();
}

// Sixteen connections kept alive, each answered once; another program holds
// state.db's write lock and a change on the first connection waits for it.
// Whole heads sent meanwhile on the other fifteen are all answered, while
// the change still waits: the cloud's own wait never counts against a
// client's head time, and it keeps no thread that reads heads.
void TestLocalCloudServer::answersWholeHeadsWhileAChangeWaitsForTheStore()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("busy-store"));
    Cloud solo;
    QVERIFY2(startSolo(solo, folder), solo.output.constData());   // its own head time and store wait
    const QByteArray session = solo.signIn("solo", "solo%20pw");
    QVERIFY(!session.isEmpty());
    // A GET with the connection kept open, reused on every connection.
    const QByteArray version = keptAlive(request("GET", "/disk/api/1/version"));
    // Sixteen connections, each answered once first, so all are established and idle when the lock
    // is taken.
    std::vector<KeptAlive> connections(16);
    for (KeptAlive &connection : connections) {
        QVERIFY(connection.open(solo.http));
        connection.send(version);
        std::optional<Answer> first;
        // first keeps its value once set, so later retries do not call take again and drop a
        // reply.
        QTRY_VERIFY_WITH_TIMEOUT((first = first ? first : connection.take()).has_value(), kWaitMs);
        QCOMPARE(first->status, 200);
    }

    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("busy-holder"));
    // Closes and drops the handle before removeDatabase, and runs on every way out, so the lock is
    // never left held.
    const auto removeHolder = qScopeGuard([&holder] {
        holder.close();
        holder = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("busy-holder"));
    });
    holder.setDatabaseName(folder + QStringLiteral("/data/state.db"));
    QVERIFY(holder.open());
    QSqlQuery lock(holder);
    QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
    // The change on connection 0 must wait for the lock.
    connections[0].send(keptAlive(request("POST", "/disk/api/0/fileops/check_folder?cd=PCW", session,
                                          "folderid=1&foldername=waiting")));
    // Half a second so that the change is already waiting when the other heads arrive.
    QTest::qWait(500);
    for (size_t i = 1; i < connections.size(); ++i)
        connections[i].send(version);

    std::vector<std::optional<Answer>> answers(connections.size());
    // Takes any new reply on connections 1 to 15; a connection is settled once it is answered or
    // closed.
    const auto settled = [&] {
        bool all = true;
        for (size_t i = 1; i < connections.size(); ++i) {
            if (!answers[i])
                answers[i] = connections[i].take();
            all = all && (answers[i] || connections[i].closed());
        }
        return all;
    };
    QTRY_VERIFY_WITH_TIMEOUT(settled(), kWaitMs);
    for (size_t i = 1; i < connections.size(); ++i) {
        // A connection closed without a reply fails here.
        QVERIFY2(answers[i].has_value(), qPrintable(QStringLiteral("connection %1 was closed unanswered").arg(i)));
        QCOMPARE(answers[i]->status, 200);
    }
    // The change is refused once its wait is over, and nothing of it is kept.
    QTRY_VERIFY_WITH_TIMEOUT((answers[0] = answers[0] ? answers[0] : connections[0].take()).has_value(), kWaitMs);
    QCOMPARE(answers[0]->status, 500);
    QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    // The refused change left no "waiting" folder.
    QCOMPARE(solo.names(session, "1"), QStringList());
}

void TestLocalCloudServer::refusesARequestAsAWhole_data()
{
    // A request that changes one thing and is then refused for the next; {c}
    // is the folder "C" (holding "inner.bin"), {t} the folder "T" (holding
    // "f.txt"), {f} the file "f.txt" in the root.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<int>("status");
    // The missing file id 999999 makes the request fail with 404.
    QTest::newRow("copy of a folder and a missing file")
        << QByteArray("/disk/api/0/fileops/copy") << QByteArray("folderid={c}&fileid=999999&targetfolderid={t}")
        << 404;
    // T already holds f.txt, so copying the root's f.txt there clashes with 409.
    QTest::newRow("copy of a folder and a file whose name is taken")
        << QByteArray("/disk/api/0/fileops/copy") << QByteArray("folderid={c}&fileid={f}&targetfolderid={t}")
        << 409;
}

// Refused is refused as a whole: the disk, the used space, the history and
// the contents are as they were, also for the next change and after a
// restart.
void TestLocalCloudServer::refusesARequestAsAWhole()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, form);
    QFETCH(int, status);
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("refused-")
                                                                  + QString::fromLatin1(QTest::currentDataTag()));
    Cloud solo;
    QVERIFY2(startSolo(solo, folder), solo.output.constData());
    QByteArray session = solo.signIn("solo", "solo%20pw");
    const QByteArray c = solo.makeFolder(session, "1", "C");
    const QByteArray t = solo.makeFolder(session, "1", "T");
    QVERIFY(!c.isEmpty() && !t.isEmpty());
    // 100 bytes in C, so the used space would change if any part of the copy stayed.
    QCOMPARE(solo.put(session, c, "inner.bin", QByteArray(100, 'i')).code(), 200);
    const QByteArray f = solo.put(session, "1", "f.txt", "f").header("X-FILEID");
    QCOMPARE(solo.put(session, t, "f.txt", "t").code(), 200);
    QVERIFY(!f.isEmpty());
    // The root, C and T listings, quota_info.used, the current history id and the blob names.
    const auto state = [&] {
        const QJsonObject quota =
            solo.get("/disk/api/0/account/info", session).json().value(QStringLiteral("quota_info")).toObject();
        QStringList all{solo.names(session, "1").join(QLatin1Char(',')), solo.names(session, c).join(QLatin1Char(',')),
                        solo.names(session, t).join(QLatin1Char(',')),
                        QString::number(quota.value(QStringLiteral("used")).toInteger()),
                        QString::number(solo.currentHistory(session)),
                        QDir(folder + QStringLiteral("/data/blobs")).entryList(QDir::Files).join(QLatin1Char(','))};
        return all;
    };
    const QStringList before = state();
    QVERIFY(before.at(2) == QLatin1String("f.txt"));
    form.replace("{c}", c).replace("{t}", t).replace("{f}", f);

    const Answer refused = solo.post(path, session, form);
    QVERIFY2(refused.status == status, refused.body.constData());
    QCOMPARE(state(), before);
    // The next change writes only its own entry.
    QVERIFY(!solo.makeFolder(session, "1", "next").isEmpty());
    const QList<QJsonObject> since = solo.historySince(session, before.at(4).toLongLong());
    QCOMPARE(since.size(), 1);
    QCOMPARE(since.first().value(QStringLiteral("acttype")).toString(), QStringLiteral("ED0"));
    QCOMPARE(solo.names(session, t), QStringList{QStringLiteral("f.txt")});

    solo.stop();
    solo.output.clear();
    QVERIFY2(startSolo(solo, folder), solo.output.constData());
    session = solo.signIn("solo", "solo%20pw");
    // After a kill and restart T still holds only f.txt, and the used space equals the value from
    // before.
    QCOMPARE(solo.names(session, t), QStringList{QStringLiteral("f.txt")});
    QCOMPARE(state().at(3), before.at(3));
}

TAVO_TEST_MAIN(TestLocalCloudServer)
#include "tst_localcloudserver.moc"
