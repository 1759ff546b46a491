#include "platform/regularfile.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

// What each open lets through: only a regular file, never a named pipe (no
// wait for its peer), a folder or a device; a link is followed only by the
// reading open that is asked to, and never by the writing one, which also
// never creates the target of a dangling link.
class TestRegularFile : public QObject
{
    Q_OBJECT
private:
    static QByteArray contentOf(int fd)
    {
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            return QByteArray("(not opened)");
        return file.readAll();
    }

    QString folder;

private Q_SLOTS:
    void initTestCase();
    void opens_data();
    void opens();
};

void TestRegularFile::initTestCase()
{
    folder = TestEnvironment::instance()->makeFolder(QStringLiteral("regular"));
    QFile file(folder + "/file");
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("content") == 7);
    file.close();
    QVERIFY(QDir(folder).mkdir(QStringLiteral("folder")));
    QCOMPARE(::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0600), 0);
    QCOMPARE(::symlink("file", QFile::encodeName(folder + "/to-file").constData()), 0);
    QCOMPARE(::symlink("pipe", QFile::encodeName(folder + "/to-pipe").constData()), 0);
    QCOMPARE(::symlink("made-through-link", QFile::encodeName(folder + "/dangling").constData()), 0);
}

void TestRegularFile::opens_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("reads");           // following a link
    QTest::addColumn<bool>("readsItself");     // a link never followed
    QTest::addColumn<bool>("writes");

    QTest::newRow("regular file") << "file" << true << true << true;
    QTest::newRow("named pipe") << "pipe" << false << false << false;
    QTest::newRow("folder") << "folder" << false << false << false;
    QTest::newRow("device") << "/dev/null" << false << false << false;
    QTest::newRow("link to a file") << "to-file" << true << false << false;
    QTest::newRow("link to a pipe") << "to-pipe" << false << false << false;
    QTest::newRow("dangling link") << "dangling" << false << false << false;
}

void TestRegularFile::opens()
{
    QFETCH(QString, name);
    QFETCH(bool, reads);
    QFETCH(bool, readsItself);
    QFETCH(bool, writes);
    const QString path = name.startsWith(QLatin1Char('/')) ? name : folder + QLatin1Char('/') + name;

    const int followed = platform::openRegularFileForReading(path);
    QCOMPARE(followed >= 0, reads);
    if (reads)
        QCOMPARE(contentOf(followed), QByteArray("content"));
    const int itself = platform::openRegularFileForReading(path, false);
    QCOMPARE(itself >= 0, readsItself);
    platform::closeDescriptor(itself);

    const int written = platform::openRegularFileForWriting(path, false);
    QCOMPARE(written >= 0, writes);
    platform::closeDescriptor(written);
    // Nothing was made or changed through a link.
    QVERIFY(!QFile::exists(folder + "/made-through-link"));
    QFile file(folder + "/file");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("content"));
}

TAVO_TEST_MAIN(TestRegularFile)
#include "tst_regularfile.moc"
