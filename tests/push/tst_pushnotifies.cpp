/*
 * Passes NotifyFactory the text of a notify line without its leading colon, which it splits on
 * blanks into source, keyword and arguments. It returns no object when the line is refused.
 * Building reports nothing; dispatch() then makes exactly one client callback. The rows pin down,
 * for each keyword, how many arguments it takes, which ones are unescaped, and how numbers are
 * read.
 */
#include "push/inotify.h"
#include "push/notifyfactory.h"
#include "support/recordingpushclient.h"
#include "support/testenvironment.h"

#include <QTest>

class TestPushNotifies : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dispatch_data();
    void dispatch();
};

void TestPushNotifies::dispatch_data()
{
    // The line as the factory gets it (without its ":"); the expected
    // callback, or an empty text when the line is refused.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("callback");
    const QString refused;

    // MSG joins every argument after the kind with single blanks, keeping empty fields, so "a  b "
    // comes back unchanged. The kind alone gives empty text.
    QTest::newRow("msg joins the text") << QByteArray("disk@7 MSG HIST two words") << "onMsg(disk@7,HIST,two words)";
    QTest::newRow("msg kind alone") << QByteArray("s MSG SYNC") << "onMsg(s,SYNC,)";
    QTest::newRow("msg keeps empty fields") << QByteArray("s MSG NOTI a  b ") << "onMsg(s,NOTI,a  b )";
    QTest::newRow("msg without argument") << QByteArray("s MSG") << refused;

    // The source splits at '@' into two parts. Without '@' the second part is empty, and with two
    // '@' only the first two parts are used ("a@b@c" gives a and b).
    QTest::newRow("set source split at @") << QByteArray("kim@pc SET COLOR red") << "onSet(kim,pc,COLOR,red)";
    QTest::newRow("set source without @") << QByteArray("kim SET COLOR red") << "onSet(kim,,COLOR,red)";
    QTest::newRow("set source with two @") << QByteArray("a@b@c SET K v") << "onSet(a,b,K,v)";
    // Only the upper-case keys NICKNAME and TITLE are unescaped; "\\" becomes one backslash.
    QTest::newRow("set nickname unescaped") << QByteArray("a@b SET NICKNAME Kim\\sA") << "onSet(a,b,NICKNAME,Kim A)";
    QTest::newRow("set title unescaped") << QByteArray("a@b SET TITLE x\\\\y") << "onSet(a,b,TITLE,x\\y)";
    QTest::newRow("set other key as it is") << QByteArray("a@b SET nickname Kim\\sA")
                                            << "onSet(a,b,nickname,Kim\\sA)";
    // SET uses only the key and the first value. A key with no value is refused.
    QTest::newRow("set extra arguments ignored") << QByteArray("a SET K v w") << "onSet(a,,K,v)";
    QTest::newRow("set with key only") << QByteArray("a SET K") << refused;

    QTest::newRow("nmsg") << QByteArray("s NMSG 12 NOTI a b") << "onNmsg(s,12,NOTI,a b)";
    // The number is read from its leading characters: "-3x" gives -3. An overlong value is held at
    // 2147483647, the largest 32-bit int.
    QTest::newRow("nmsg number with text after it") << QByteArray("s NMSG -3x K") << "onNmsg(s,-3,K,)";
    QTest::newRow("nmsg huge number held") << QByteArray("s NMSG 99999999999999999999 K")
                                           << "onNmsg(s,2147483647,K,)";
    QTest::newRow("nmsg one argument") << QByteArray("s NMSG 12") << refused;

    QTest::newRow("delnmsg") << QByteArray("s DELNMSG 1 2 3") << "onDelNmsg(s,[1,2,3])";
    QTest::newRow("delnmsg without items") << QByteArray("s DELNMSG") << refused;

    // JOIN needs exactly five arguments. Only the second is unescaped, and the flag is true only
    // for lower-case "true".
    QTest::newRow("join true") << QByteArray("s JOIN 4 Kim\\sA x\\sy z true") << "onJoin(4,s,Kim A,x\\sy,z,true)";
    QTest::newRow("join fourth argument stays escaped") << QByteArray("s JOIN 4 a b c\\sd true")
                                                        << "onJoin(4,s,a,b,c\\sd,true)";
    QTest::newRow("join TRUE is false") << QByteArray("s JOIN 4 a b c TRUE") << "onJoin(4,s,a,b,c,false)";
    QTest::newRow("join four arguments") << QByteArray("s JOIN 4 a b true") << refused;
    QTest::newRow("join six arguments") << QByteArray("s JOIN 4 a b c true x") << refused;

    // PERM needs three arguments, and only the second is unescaped.
    QTest::newRow("perm") << QByteArrayLiteral("a@b PERM x y\\sz w") << "onPerm(a,b,x,y z,w)";
    QTest::newRow("perm two arguments") << QByteArray("a@b PERM x y") << refused;

    // REPORT takes three fields and then a list of everything after them. At least one list item
    // is required, so three arguments are refused.
    QTest::newRow("report with list") << QByteArray("a@b REPORT x y\\s1 z l1 l2") << "onReport(a,b,x,y 1,z,[l1,l2])";
    QTest::newRow("report with empty list") << QByteArray("a REPORT x y z w") << "onReport(a,,x,y,z,[w])";
    QTest::newRow("report three arguments") << QByteArray("a REPORT x y z") << refused;

    // PART takes exactly one argument, read as a number: leading blanks and a sign are accepted,
    // and a non-number gives 0. Two blanks before "17" produce an empty field plus "17", which
    // counts as two arguments.
    QTest::newRow("part") << QByteArray("s PART 17") << "onPart(17,s)";
    QTest::newRow("part not a number") << QByteArray("s PART x17") << "onPart(0,s)";
    QTest::newRow("part leading blanks inside the field") << QByteArray("s PART \t+5") << "onPart(5,s)";
    QTest::newRow("part without argument") << QByteArray("s PART") << refused;
    QTest::newRow("part two arguments") << QByteArray("s PART 1 2") << refused;
    QTest::newRow("part after two blanks") << QByteArray("s PART  17") << refused;

    // KICK needs two arguments; the second is unescaped.
    QTest::newRow("kick") << QByteArray("s KICK u bad\\sword") << "onKick(s,u,bad word)";
    QTest::newRow("kick one argument") << QByteArray("s KICK u") << refused;

    // SYSMSG joins whatever follows and accepts nothing. EOEH ignores its arguments.
    QTest::newRow("sysmsg") << QByteArray("s SYSMSG server going down") << "onSysmsg(server going down)";
    QTest::newRow("sysmsg without text") << QByteArray("s SYSMSG") << "onSysmsg()";
    QTest::newRow("eoeh with arguments") << QByteArray("s EOEH a b") << "onEOEH()";

    // A line needs at least a source and a keyword, and keywords are matched case-sensitively.
    QTest::newRow("one field") << QByteArray("MSG") << refused;
    QTest::newRow("empty") << QByteArray() << refused;
    QTest::newRow("keyword in lower case") << QByteArray("s msg HIST") << refused;
    QTest::newRow("unknown keyword") << QByteArray("s OPEN x") << refused;
}

void TestPushNotifies::dispatch()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, callback);
    RecordingClient client;
    // An empty expected callback means the factory must return no object; otherwise building must
    // stay silent until dispatch().
    const std::unique_ptr<INotify> notify = NotifyFactory(&client).create(line.toStdString());
    if (callback.isEmpty()) {
        QVERIFY(!notify);
        return;
    }
    QVERIFY(notify);
    QCOMPARE(*client.log, QStringList());
    notify->dispatch();
    QCOMPARE(*client.log, QStringList{callback});
}

TAVO_TEST_MAIN(TestPushNotifies)
#include "tst_pushnotifies.moc"
