/*
 * Exercises the helpers of common/utility.h and the private-folder call of platform/userfolders.h
 * under Qt Test. Table-driven cases pair a _data slot, which adds named rows, with a slot of the
 * same name that QFETCHes each row and compares the helper's answer. The other slots build real
 * files, folders, links, pipes and cookie jars in folders from TestEnvironment, then check what
 * the helpers report, reading POSIX modes back through stat. Expected warnings are declared with
 * QTest::ignoreMessage before the call that logs them, and a declared warning that never arrives
 * fails the case.
 */
#include "common/utility.h"
#include "platform/userfolders.h"
#include "support/testenvironment.h"

#include <QCryptographicHash>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// Qt Test runs each private slot in declaration order, and a slot ending in _data feeds its rows
// to the slot whose name lacks that suffix.
class TestUtility : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void joinPath_data();
    void joinPath();
    void compareVersion_data();
    void compareVersion();
    void fileNames_data();
    void fileNames();
    void statusLetter_data();
    void statusLetter();
    void userAgent();
    void appDataPathIsPrivate();
    void privateFolderTightensAnOpenFolder();
    void existsPath();
    void existsPathUnreadableCountsAsExisting();
    void freeSpace();
    void fixedDrive();
    void modifiedTimeKeepsAccessTime();
    void textFiles();
    void writeTextFileReportsFullDisk();
    void fileSha1();
    void cookieValueTakesFirst();
    void redecodeAsUtf8();
};

void TestUtility::joinPath_data()
{
    // Only the slash at the seam is collapsed, so "a//" and "/b" give "a//b", while a trailing
    // slash of the second part is dropped. An empty first part still leaves a leading slash, and a
    // backslash is kept as an ordinary character.
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("joined");
    QTest::newRow("slash on both sides") << "C:/Sync/" << "/a" << "C:/Sync/a";
    QTest::newRow("no slash") << "C:/Sync" << "a" << "C:/Sync/a";
    QTest::newRow("trailing slash dropped") << "C:/Sync/" << "a/" << "C:/Sync/a";
    QTest::newRow("inner doubles stay") << "a//" << "/b" << "a//b";
    QTest::newRow("empty first") << "" << "x" << "/x";
    QTest::newRow("both empty") << "" << "" << "/";
    QTest::newRow("empty second") << "a" << "" << "a";
    QTest::newRow("two slashes") << "/" << "/" << "/";
    QTest::newRow("backslash is no separator") << "a\\" << "b" << "a\\/b";
}

void TestUtility::joinPath()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, joined);
    // The leading :: reaches the free helper rather than this slot of the same name; the same
    // holds for every ::-qualified call below.
    QCOMPARE(::joinPath(a, b), joined);
}

void TestUtility::compareVersion_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");
    QTest::newRow("equal") << "1.1.0.45" << "1.1.0.45" << 0;
    QTest::newRow("shorter but newer") << "1.2" << "1.1.9.9" << 1;
    QTest::newRow("fifth part ignored") << "1.1.0.45.7" << "1.1.0.45" << 0;
    QTest::newRow("text counts as zero") << "1.x" << "1.0" << 0;
    QTest::newRow("numeric, not text order") << "1.1.0.9" << "1.1.0.45" << -1;
    QTest::newRow("empty against zero") << "" << "0.0.0.0" << 0;
}

void TestUtility::compareVersion()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    QCOMPARE(::compareVersion(a, b), result);
    // Swapping the arguments must negate the result, so each row also checks the reverse order.
    QCOMPARE(::compareVersion(b, a), -result);
}

void TestUtility::fileNames_data()
{
    // Validity rejects empty names, names ending in a full stop or blank, control characters and
    // the nine characters of the "all nine" row. Repair replaces each forbidden character by one
    // underscore, so "a:b*c" becomes "a_b_c". It leaves trailing stops and blanks and empty names
    // as they were, so a repaired name can still be invalid.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("repaired");
    QTest::newRow("plain") << "report.txt" << true << "report.txt";
    QTest::newRow("trailing full stop") << "name." << false << "name.";
    QTest::newRow("trailing blank") << "name " << false << "name ";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("colon") << "a:b*c" << false << "a_b_c";
    QTest::newRow("tab") << "a\tb" << false << "a_b";
    QTest::newRow("leading blank") << " name" << true << " name";
    QTest::newRow("leading full stop") << ".hidden" << true << ".hidden";
    QTest::newRow("all nine") << "\\/:*?\"<>|" << false << "_________";
    QTest::newRow("korean") << QString::fromUtf8("문서.txt") << true << QString::fromUtf8("문서.txt");
}

void TestUtility::fileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QFETCH(QString, repaired);
    QCOMPARE(isValidFileName(name), valid);
    QCOMPARE(toValidFileName(name), repaired);
}

void TestUtility::statusLetter_data()
{
    // 7 and -1 both fall back to 'X', so values outside the mapped set, above or below, share one
    // letter.
    QTest::addColumn<int>("status");
    QTest::addColumn<char>("letter");
    QTest::newRow("0") << 0 << 'G';
    QTest::newRow("3") << 3 << 'D';
    QTest::newRow("6") << 6 << 'I';
    QTest::newRow("7") << 7 << 'X';
    QTest::newRow("-1") << -1 << 'X';
}

void TestUtility::statusLetter()
{
    QFETCH(int, status);
    QFETCH(char, letter);
    QCOMPARE(::statusLetter(status), letter);
}

void TestUtility::userAgent()
{
    // The expected text is fixed, so this row has to change whenever the product version does.
    QCOMPARE(::userAgent(), QStringLiteral("TavoCloud/1.1.0.45"));
}

void TestUtility::appDataPathIsPrivate()
{
    // The path must sit under the data home that TestEnvironment set, and asking for it also
    // leaves the folder present and owner-only.
    const QString path = appDataPath();
    QCOMPARE(path, TestEnvironment::instance()->dataHome() + QStringLiteral("/Tavo/TavoCloud"));
    QVERIFY(QFileInfo(path).isDir());
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    // Masking with 0777 keeps just the permission bits of st_mode, dropping the file type and the
    // set-id and sticky bits.
    QCOMPARE(int(info.st_mode & 0777), 0700);
}

// A data folder that others can write is made private; the folders above
// it are the user's and keep their mode.
void TestUtility::privateFolderTightensAnOpenFolder()
{
    const QString parent = TestEnvironment::instance()->makeFolder(QStringLiteral("open"));
    const QString data = parent + QStringLiteral("/data");
    QVERIFY(QDir().mkpath(data));
    // The parent is opened as well, to show that only the named folder is changed and the folders
    // above it are not.
    QVERIFY(::chmod(QFile::encodeName(parent).constData(), 0777) == 0);
    QVERIFY(::chmod(QFile::encodeName(data).constData(), 0777) == 0);
    // The pattern ends in "/data" although the call below passes a trailing slash, so the logged
    // path has it removed.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("data folder was writable by others, now private: .*/data"));
    QVERIFY(platform::makePrivateFolder(data + QStringLiteral("/")));
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(data).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0700);
    QCOMPARE(::stat(QFile::encodeName(parent).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0777);

    // Readable by others is the user's choice and stays.
    QVERIFY(::chmod(QFile::encodeName(data).constData(), 0755) == 0);
    // 0755 gives others no write access, so the helper succeeds and leaves the mode as it is.
    QVERIFY(platform::makePrivateFolder(data));
    QCOMPARE(::stat(QFile::encodeName(data).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0755);
    // The parent is left owner-only rather than world-writable once the case ends.
    QVERIFY(::chmod(QFile::encodeName(parent).constData(), 0700) == 0);
}

void TestUtility::existsPath()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("exists"));
    QFile file(folder + QStringLiteral("/file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Both the string and the QFileInfo overloads are used.
    QVERIFY(::existsPath(folder));
    QVERIFY(::existsPath(QFileInfo(file.fileName())));
    QVERIFY(!::existsPath(folder + QStringLiteral("/missing")));
    QVERIFY(!::existsPath(folder + QStringLiteral("/missing/deeper")));
    // A path that continues below a regular file counts as missing, unlike the lookup failures in
    // the next case.
    QVERIFY(!::existsPath(folder + QStringLiteral("/file/below-a-file")));
    // A dangling link is still something in the folder.
    QVERIFY(QFile::link(folder + QStringLiteral("/nowhere"), folder + QStringLiteral("/link")));
    // A link whose target is missing still counts, so the last component is checked without
    // following the link.
    QVERIFY(::existsPath(folder + QStringLiteral("/link")));
}

void TestUtility::existsPathUnreadableCountsAsExisting()
{
    // A path the system will not resolve for another reason than a missing
    // entry (here a link to itself) is never taken for deleted.
    const QString loops = TestEnvironment::instance()->makeFolder(QStringLiteral("loop"));
    QVERIFY(QFile::link(loops + QStringLiteral("/loop"), loops + QStringLiteral("/loop")));
    // The warning carries the system error number of the failed lookup, here the one for too many
    // levels of links.
    QTest::ignoreMessage(QtWarningMsg, "existsPath GetLastError = " + QByteArray::number(ELOOP));
    QVERIFY(::existsPath(loops + QStringLiteral("/loop/inside")));

    // Root passes permission checks, so only the closed-folder half is skipped; the loop half has
    // already run.
    if (::geteuid() == 0)
        QSKIP("root reads every folder");
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/closed")));
    // An empty permission set removes every bit, so nothing below the folder can be looked up.
    QFile::setPermissions(folder + QStringLiteral("/closed"), QFileDevice::Permissions());
    QTest::ignoreMessage(QtWarningMsg, "existsPath GetLastError = 13");
    QVERIFY(::existsPath(folder + QStringLiteral("/closed/inside")));
    // Owner access is given back, without which the folder's contents could not be listed or
    // removed.
    QFile::setPermissions(folder + QStringLiteral("/closed"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestUtility::freeSpace()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("space"));
    // A need of zero bytes succeeds on an existing folder. A path not yet made is answered for the
    // volume that would hold it, while relative and empty paths fail even for zero.
    QVERIFY(hasFreeSpace(folder, 0));
    QVERIFY(hasFreeSpace(folder + QStringLiteral("/not/yet/created"), 1));
    QVERIFY(!hasFreeSpace(folder, std::numeric_limits<qint64>::max()));
    QVERIFY(!hasFreeSpace(QStringLiteral("relative/path"), 0));
    QVERIFY(!hasFreeSpace(QString(), 0));
}

void TestUtility::fixedDrive()
{
    // A relative path is answered false.
    QVERIFY(!isFixedDrive(QStringLiteral("relative")));
    QVERIFY(!isFixedDrive(QStringLiteral("/proc/self")));   // a pseudo file system has no device
    // The disk the tests run from is a local one; a folder not yet made asks its parent.
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("fixed"));
    QVERIFY(isFixedDrive(folder));
    QVERIFY(isFixedDrive(folder + QStringLiteral("/not/yet/created")));
}

void TestUtility::modifiedTimeKeepsAccessTime()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("times"));
    const QString path = folder + QStringLiteral("/f");
    QVERIFY(writeTextFile(path, QStringLiteral("x")));
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    const QDateTime when = QDateTime::fromString(QStringLiteral("2020-02-03T04:05:06.789Z"), Qt::ISODateWithMs);
    // The fractional .789 seconds of the time are not compared below; only whole seconds are.
    QVERIFY(setModifiedTime(path, when));
    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(qint64(after.st_mtime), when.toSecsSinceEpoch());
    // Only the seconds of the access time are compared, so a change below one second would go
    // unnoticed here.
    QCOMPARE(after.st_atim.tv_sec, before.st_atim.tv_sec);
    // Setting a time on a missing file fails rather than creating the file.
    QVERIFY(!setModifiedTime(folder + QStringLiteral("/missing"), when));
}

void TestUtility::textFiles()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("text"));
    const QString path = folder + QStringLiteral("/info");
    // The text holds non-ASCII letters and a newline, so the round trip checks the encoding and
    // that lines are kept.
    const QString text = QString::fromUtf8("공유 폴더\nline two");
    QVERIFY(writeTextFile(path, text));
    QVERIFY(writeTextFile(path, text));   // replaces, never appends
    QString read = QStringLiteral("untouched");
    // The out-parameter is preset so the check shows a read replaces it.
    QVERIFY(readTextFile(path, read));
    QCOMPARE(read, text);
    read = QStringLiteral("untouched");
    // A failed read returns false and leaves the out-parameter as it was.
    QVERIFY(!readTextFile(folder + QStringLiteral("/missing"), read));
    QCOMPARE(read, QStringLiteral("untouched"));
    // A missing folder is not created, so the write fails.
    QVERIFY(!writeTextFile(folder + QStringLiteral("/no/such/folder"), text));
}

void TestUtility::writeTextFileReportsFullDisk()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    // /dev/full opens normally but every write to it fails for lack of space, so the helper must
    // report the failed write as false.
    QVERIFY(!writeTextFile(QStringLiteral("/dev/full"), QString(100000, QLatin1Char('x'))));
}

void TestUtility::fileSha1()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("sha1"));
    QVERIFY(writeTextFile(folder + QStringLiteral("/empty"), QString()));
    // The helper returns raw digest bytes, and toHex turns them into the text the constant holds.
    QCOMPARE(::fileSha1(folder + QStringLiteral("/empty")).toHex(),
             QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    // 3 * 4096 + 17 = 12305 bytes is not a multiple of 4096, so a read in blocks of that size ends
    // on a partial block.
    QByteArray large(3 * 4096 + 17, 'q');
    QFile file(folder + QStringLiteral("/large"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(large);
    file.close();
    QCOMPARE(::fileSha1(file.fileName()), QCryptographicHash::hash(large, QCryptographicHash::Sha1));
    // A missing file gives an empty array rather than a digest.
    QVERIFY(::fileSha1(folder + QStringLiteral("/missing")).isEmpty());
    // A folder opens but cannot be read: no digest of nothing.
    QVERIFY(::fileSha1(folder).isEmpty());
    // A named pipe without a writer is refused at once, never waited on.
    const QString pipe = folder + QStringLiteral("/pipe");
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    QVERIFY(::fileSha1(pipe).isEmpty());
    // A link to a regular file is read like the file.
    QVERIFY(::symlink(QFile::encodeName(file.fileName()).constData(),
                      QFile::encodeName(folder + QStringLiteral("/link")).constData()) == 0);
    QCOMPARE(::fileSha1(folder + QStringLiteral("/link")), QCryptographicHash::hash(large, QCryptographicHash::Sha1));
}

void TestUtility::cookieValueTakesFirst()
{
    // Two cookies share a name and differ only in path, so both match the URL.
    QNetworkCookieJar jar;
    QNetworkCookie first("TID", "one");
    first.setPath(QStringLiteral("/disk"));
    QNetworkCookie second("TID", "two");
    second.setPath(QStringLiteral("/"));
    const QUrl url(QStringLiteral("http://disk.example.test/disk/api"));
    QVERIFY(jar.setCookiesFromUrl({first, second}, url));
    // The expected value is taken from the jar's own first match rather than written in, so the
    // test holds whatever order the jar returns.
    const QString expected = QString::fromUtf8(jar.cookiesForUrl(url).first().value());
    QCOMPARE(cookieValue(&jar, url.toString(), QStringLiteral("TID")), expected);
    QCOMPARE(cookieValue(&jar, url.toString(), QStringLiteral("none")), QString());
    // A null jar gives an empty string, as an unknown name does.
    QCOMPARE(cookieValue(nullptr, url.toString(), QStringLiteral("TID")), QString());
}

void TestUtility::redecodeAsUtf8()
{
    // Latin-1 turns each of the three bytes into one character; redecodeAsUtf8 takes those
    // characters back as bytes and decodes them as UTF-8, giving the single character the bytes
    // encode.
    const QString latin = QString::fromLatin1(QByteArray("\xea\xb0\x80"));
    QCOMPARE(::redecodeAsUtf8(latin), QString::fromUtf8("가"));
}

TAVO_TEST_MAIN(TestUtility)
#include "tst_utility.moc"
