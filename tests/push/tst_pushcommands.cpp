/*
 * Checks the command and error layer without a transport. CommandFactory turns a token list,
 * keyword first, into a command whose request() is the line to send, or into no command at all.
 * Each command's parse() is fed answer lines split on blanks, one call per line, and returns a
 * RESULT_ code while reporting to the RecordingClient. PalvaneError::check() decides which status
 * codes are handled for every command alike. Every test also compares the client's log, so a
 * callback appearing where none is expected fails too.
 */
#include "push/commandfactory.h"
#include "push/icommand.h"
#include "push/palvaneerror.h"
#include "push/stringutil.h"
#include "support/recordingpushclient.h"
#include "support/testenvironment.h"

#include <QTest>

namespace {

// Each string is built with an explicit size, so the NUL bytes in the NUL rows survive; building
// from constData() alone would stop at the first NUL.
std::vector<std::string> tokens(const QByteArrayList &list)
{
    std::vector<std::string> out;
    for (const QByteArray &item : list)
        out.emplace_back(item.constData(), std::size_t(item.size()));
    return out;
}

} // namespace

class TestPushCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void requestLine_data();
    void requestLine();
    void answers_data();
    void answers();
    void statusCheck_data();
    void statusCheck();
};

void TestPushCommands::requestLine_data()
{
    QTest::addColumn<QByteArrayList>("request");
    // An empty expected line means the factory must return no command.
    QTest::addColumn<QByteArray>("line");   // empty: no command

    const QByteArray noCommand;
    // USER needs six fields: id, id key, channel, channel key and two more. Empty keys drop their
    // ":key" parts, giving "pc_c_7@disk9".
    QTest::newRow("user without keys") << QByteArrayList{"USER", "pc_c_7", "", "disk9", "", "disk", "disk_profile"}
                                       << QByteArray("USER pc_c_7@disk9 disk disk_profile\n");
    // With keys the address becomes "u:uk@ch:ck". The fifth field is escaped ("a b" to "a\sb") and
    // the last goes out as it is.
    QTest::newRow("user with both keys") << QByteArrayList{"USER", "u", "uk", "ch", "ck", "a b", "last"}
                                         << QByteArray("USER u:uk@ch:ck a\\sb last\n");
    // An empty id is sent as guest.
    QTest::newRow("user without id is guest") << QByteArrayList{"USER", "", "", "ch", "", "f", "g"}
                                              << QByteArray("USER guest@ch f g\n");
    // Exactly six fields are needed; five or seven produce no command.
    QTest::newRow("user with five parameters") << QByteArrayList{"USER", "u", "", "ch", "", "f"} << noCommand;
    QTest::newRow("user with seven parameters") << QByteArrayList{"USER", "u", "", "ch", "", "f", "g", "h"}
                                                << noCommand;
    // Only the upper-case keys NICKNAME and TITLE escape their value: a blank becomes "\s" and a
    // backslash is doubled.
    QTest::newRow("set nickname escapes the value") << QByteArrayList{"SET", "NICKNAME", "my name"}
                                                    << QByteArray("SET NICKNAME my\\sname\n");
    QTest::newRow("set title escapes the value") << QByteArrayList{"SET", "TITLE", "a\\b"}
                                                 << QByteArray("SET TITLE a\\\\b\n");
    // Key matching is case-sensitive, so "nickname" sends "a\b" unescaped; a backslash alone is
    // not refused.
    QTest::newRow("set key in lower case sends the value as it is") << QByteArrayList{"SET", "nickname", "a\\b"}
                                                                    << QByteArray("SET nickname a\\b\n");
    // For other keys the value and all further tokens are joined with single blanks.
    QTest::newRow("set other key sends further tokens") << QByteArrayList{"SET", "K", "v", "x", "y"}
                                                        << QByteArray("SET K v x y\n");
    QTest::newRow("set without value") << QByteArrayList{"SET", "K"} << noCommand;
    QTest::newRow("get") << QByteArrayList{"GET", "K"} << QByteArray("GET K\n");
    // GET takes exactly one key.
    QTest::newRow("get with two keys") << QByteArrayList{"GET", "K", "L"} << noCommand;
    QTest::newRow("msg") << QByteArrayList{"MSG", "to", "HIST", "1"} << QByteArray("MSG to HIST 1\n");
    QTest::newRow("msg with two parameters") << QByteArrayList{"MSG", "to", "HIST"} << noCommand;
    QTest::newRow("who escapes") << QByteArrayList{"WHO", "a b"} << QByteArray("WHO a\\sb\n");
    QTest::newRow("who without parameter") << QByteArrayList{"WHO"} << noCommand;
    QTest::newRow("kick") << QByteArrayList{"KICK", "u", "TRUE"} << QByteArray("KICK u TRUE\n");
    QTest::newRow("kick without flag") << QByteArrayList{"KICK", "u"} << noCommand;
    QTest::newRow("delnmsg") << QByteArrayList{"DELNMSG", "1", "2", "3"} << QByteArray("DELNMSG 1 2 3\n");
    QTest::newRow("delnmsg without items") << QByteArrayList{"DELNMSG"} << noCommand;
    // PING sends no parameters, so even one holding a blank and a line feed cannot reach the line.
    QTest::newRow("ping ignores parameters") << QByteArrayList{"PING", "x", "y z\n"} << QByteArray("PING\n");
    QTest::newRow("perm") << QByteArrayList{"PERM", "a", "b"} << QByteArray("PERM a b\n");
    QTest::newRow("perm with one parameter") << QByteArrayList{"PERM", "a"} << noCommand;
    QTest::newRow("report") << QByteArrayList{"REPORT", "a", "b"} << QByteArray("REPORT a b\n");
    QTest::newRow("report with three parameters") << QByteArrayList{"REPORT", "a", "b", "c"} << noCommand;
    // Keywords are matched case-sensitively.
    QTest::newRow("keyword in lower case") << QByteArrayList{"ping"} << noCommand;
    QTest::newRow("unknown keyword") << QByteArrayList{"OPEN", "x"} << noCommand;
    // An empty list yields no command rather than reading a missing keyword.
    QTest::newRow("empty list") << QByteArrayList() << noCommand;

    // A field that goes out as it is may not smuggle in fields or lines.
    QTest::newRow("blank in a user id") << QByteArrayList{"USER", "pc a", "", "ch", "", "f", "g"} << noCommand;
    // In fields sent as they are, ':' and '@' are refused where they would shift the
    // "id:key@channel:key" structure.
    QTest::newRow("colon in a user id") << QByteArrayList{"USER", "u:x", "", "ch", "", "f", "g"} << noCommand;
    QTest::newRow("at sign in a user id") << QByteArrayList{"USER", "u@other", "", "ch", "", "f", "g"} << noCommand;
    QTest::newRow("at sign in a user key") << QByteArrayList{"USER", "u", "k@ch2", "ch", "", "f", "g"} << noCommand;
    QTest::newRow("colon in a channel") << QByteArrayList{"USER", "u", "", "ch:k", "", "f", "g"} << noCommand;
    QTest::newRow("at sign in a channel key") << QByteArrayList{"USER", "u", "", "ch", "k@x", "f", "g"}
                                              << noCommand;
    // A line feed here would end the request line early and start a second one, "PING".
    QTest::newRow("line feed in a channel key")
        << QByteArrayList{"USER", "u", "", "ch", "k\nPING", "f", "g"} << noCommand;
    QTest::newRow("carriage return in a user key") << QByteArrayList{"USER", "u", "k\r", "ch", "", "f", "g"}
                                                   << noCommand;
    QTest::newRow("tab in the last user field") << QByteArrayList{"USER", "u", "", "ch", "", "f", "g\t"}
                                                << noCommand;
    QTest::newRow("NUL in a channel") << QByteArrayList{"USER", "u", "", QByteArray("c\0h", 3), "", "f", "g"}
                                      << noCommand;
    // NUL is refused even in an escaped field. CR and LF in an escaped field are instead sent as
    // "\r" and "\n".
    QTest::newRow("NUL in an escaped field") << QByteArrayList{"USER", "u", "", "ch", "", QByteArray("f\0", 2), "g"}
                                             << noCommand;
    QTest::newRow("line break in an escaped field goes escaped")
        << QByteArrayList{"USER", "u", "", "ch", "", "f\r\n", "g"} << QByteArray("USER u@ch f\\r\\n g\n");
    // A plain SET value may not hold a blank, unlike a NICKNAME or TITLE value, which is escaped.
    QTest::newRow("blank in a plain set value") << QByteArrayList{"SET", "K", "a b"} << noCommand;
    QTest::newRow("blank in a set key") << QByteArrayList{"SET", "NICK NAME", "v"} << noCommand;
    QTest::newRow("line feed in a further set token") << QByteArrayList{"SET", "K", "v", "\n"} << noCommand;
    QTest::newRow("blank in a msg text") << QByteArrayList{"MSG", "to", "HIST", "1 2"} << noCommand;
    QTest::newRow("line feed in a get key") << QByteArrayList{"GET", "K\nPING"} << noCommand;
    QTest::newRow("blank in a kick target") << QByteArrayList{"KICK", "a b", "TRUE"} << noCommand;
    QTest::newRow("blank in a delnmsg item") << QByteArrayList{"DELNMSG", "1", "2 3"} << noCommand;
    QTest::newRow("NUL in a who text") << QByteArrayList{"WHO", QByteArray("a\0", 2)} << noCommand;
    // Empty fields pass, giving "PERM" followed by two blanks.
    QTest::newRow("empty fields are allowed") << QByteArrayList{"PERM", "", ""} << QByteArray("PERM  \n");
}

// If a command is built where none is expected, the failure message shows the line it would send.
void TestPushCommands::requestLine()
{
    QFETCH(QByteArrayList, request);
    QFETCH(QByteArray, line);
    RecordingClient client;
    CommandFactory factory(&client);
    const std::unique_ptr<ICommand> command = factory.create(tokens(request));
    if (line.isEmpty()) {
        QVERIFY2(!command, command ? command->request().c_str() : "");
    } else {
        QVERIFY(command);
        QCOMPARE(QByteArray::fromStdString(command->request()), line);
    }
    QCOMPARE(*client.log, QStringList());   // building reports nothing
}

void TestPushCommands::answers_data()
{
    // Each answer line is split on blanks and passed to the same command's parse(). results holds
    // one code per line, in order.
    QTest::addColumn<QByteArrayList>("request");
    QTest::addColumn<QByteArrayList>("answer");
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<QStringList>("callbacks");

    const QByteArrayList user{"USER", "u", "", "ch", "", "f", "g"};
    // "210 ch 2" opens the member list, and each five-token 211 adds a member whose name is
    // unescaped. A five-token 200 carries the caller's own data and ends the command with
    // RESULT_OK.
    QTest::newRow("user with members")
        << user << QByteArrayList{"210 ch 2", "211 a1 Kim\\sA x y", "211 a2 b c d", "200 me Me\\s1 p q"}
        << QList<int>{RESULT_MORE, RESULT_MORE, RESULT_MORE, RESULT_OK}
        << QStringList{"onReqUser({me|Me 1|p|q},{0|0||},[{a1|Kim A|x|y},{a2|b|c|d}])"};
    // A 210 after a 211 starts the list over, so the member reported before it is dropped.
    QTest::newRow("user 210 empties the member list")
        << user << QByteArrayList{"211 a b c d", "210 ch 0", "200 me n p q"}
        << QList<int>{RESULT_MORE, RESULT_MORE, RESULT_OK} << QStringList{"onReqUser({me|n|p|q},{0|0||},[])"};
    // Token counts are exact: a 210 needs 3, a 200 for USER 5, and a 211 5. Any other count gives
    // RESULT_UNEXPECTED.
    QTest::newRow("user 210 with four tokens") << user << QByteArrayList{"210 ch 1 x"} << QList<int>{RESULT_UNEXPECTED}
                                               << QStringList{"onNotExpectedResponseError(USER)"};
    QTest::newRow("user 200 with four tokens") << user << QByteArrayList{"200 me n p"} << QList<int>{RESULT_UNEXPECTED}
                                               << QStringList{"onNotExpectedResponseError(USER)"};
    QTest::newRow("user 211 with six tokens")
        << user << QByteArrayList{"211 a b c d e"} << QList<int>{RESULT_UNEXPECTED}
        << QStringList{"onNotExpectedResponseError(USER)"};

    // Each refusal status gives RESULT_FAILED with its own callback. Words after the status are
    // ignored.
    const struct { const char *status; const char *callback; } refusals[] = {
        {"511", "onReqUserDuplicate()"}, {"513", "onReqUserNotMatchCHKey()"},
        {"514", "onReqUserNotMatchUserKey()"}, {"515", "onReqUserKicked()"},
        {"411", "onReqUserTempServerError()"}, {"412", "onReqUserOverCount()"},
    };
    for (const auto &refusal : refusals) {
        QTest::addRow("user refused %s", refusal.status)
            << user << QByteArrayList{QByteArray(refusal.status) + " any more words"} << QList<int>{RESULT_FAILED}
            << QStringList{refusal.callback};
    }

    // WHO collects 211 lines and reports them all on a bare 200, unescaping the second field
    // ("2\s2" to "2 2").
    QTest::newRow("who with three users")
        << QByteArrayList{"WHO", "ch"} << QByteArrayList{"211 a 1 x y", "211 b 2\\s2 x y", "211 c 3 x y", "200"}
        << QList<int>{RESULT_MORE, RESULT_MORE, RESULT_MORE, RESULT_OK}
        << QStringList{"onReqWho([{a|1|x|y},{b|2 2|x|y},{c|3|x|y}])"};
    QTest::newRow("who 211 with four tokens") << QByteArrayList{"WHO", "ch"} << QByteArrayList{"211 a 1 x"}
                                              << QList<int>{RESULT_UNEXPECTED}
                                              << QStringList{"onNotExpectedResponseError(WHO)"};
    QTest::newRow("set") << QByteArrayList{"SET", "NICKNAME", "a b"} << QByteArrayList{"200"} << QList<int>{RESULT_OK}
                         << QStringList{"onReqSet(NICKNAME)"};
    // GET reports its key with the two answer fields still escaped. A 200 with fewer than three
    // tokens is unexpected.
    QTest::newRow("get") << QByteArrayList{"GET", "K"} << QByteArrayList{"200 v\\s1 w"} << QList<int>{RESULT_OK}
                         << QStringList{"onReqGet(K,v\\s1,w)"};
    QTest::newRow("get with two tokens") << QByteArrayList{"GET", "K"} << QByteArrayList{"200 v"}
                                         << QList<int>{RESULT_UNEXPECTED}
                                         << QStringList{"onNotExpectedResponseError(GET)"};
    // MSG accepts words after its 200.
    QTest::newRow("msg") << QByteArrayList{"MSG", "a", "b", "c"} << QByteArrayList{"200 extra"}
                         << QList<int>{RESULT_OK} << QStringList{"onReqMsg()"};
    // 511 is a refusal for MSG, but REPORT treats the same status as unexpected.
    QTest::newRow("msg over count") << QByteArrayList{"MSG", "a", "b", "c"} << QByteArrayList{"511"}
                                    << QList<int>{RESULT_FAILED} << QStringList{"onReqMsgOverCount()"};
    QTest::newRow("kick") << QByteArrayList{"KICK", "u", "FALSE"} << QByteArrayList{"200"} << QList<int>{RESULT_OK}
                          << QStringList{"onReqKick()"};
    QTest::newRow("delnmsg") << QByteArrayList{"DELNMSG", "1"} << QByteArrayList{"200"} << QList<int>{RESULT_OK}
                             << QStringList{"onReqDelNMsg()"};
    QTest::newRow("ping") << QByteArrayList{"PING"} << QByteArrayList{"200"} << QList<int>{RESULT_OK}
                          << QStringList{"onReqPing()"};
    // A 211 means nothing to PING and is unexpected.
    QTest::newRow("ping answered 211") << QByteArrayList{"PING"} << QByteArrayList{"211 a b c d"}
                                       << QList<int>{RESULT_UNEXPECTED}
                                       << QStringList{"onNotExpectedResponseError(PING)"};
    QTest::newRow("perm") << QByteArrayList{"PERM", "a", "b"} << QByteArrayList{"200"} << QList<int>{RESULT_OK}
                          << QStringList{"onReqPerm()"};
    QTest::newRow("report") << QByteArrayList{"REPORT", "a", "b"} << QByteArrayList{"200"} << QList<int>{RESULT_OK}
                            << QStringList{"onReqReport()"};
    QTest::newRow("report answered 511") << QByteArrayList{"REPORT", "a", "b"} << QByteArrayList{"511"}
                                         << QList<int>{RESULT_UNEXPECTED}
                                         << QStringList{"onNotExpectedResponseError(REPORT)"};
}

void TestPushCommands::answers()
{
    QFETCH(QByteArrayList, request);
    QFETCH(QByteArrayList, answer);
    QFETCH(QList<int>, results);
    QFETCH(QStringList, callbacks);
    RecordingClient client;
    // One command object takes every line, so state such as the member list carries from line to
    // line.
    const std::unique_ptr<ICommand> command = CommandFactory(&client).create(tokens(request));
    QVERIFY(command);
    QList<int> got;
    for (const QByteArray &line : answer) {
        std::vector<std::string> fields;
        StringUtil::instance().split(line.toStdString(), ' ', fields);
        got << command->parse(fields);
    }
    QCOMPARE(got, results);
    QCOMPARE(*client.log, callbacks);
}

void TestPushCommands::statusCheck_data()
{
    // handled is true when check() consumes the status and reports it itself. A false result
    // leaves the status to the command and reports nothing.
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("handled");
    QTest::addColumn<QString>("callback");
    QTest::newRow("500") << QByteArray("500") << true << "onNotExpectedServerError()";
    QTest::newRow("501") << QByteArray("501") << true << "onProtocolError()";
    QTest::newRow("502") << QByteArray("502") << true << "onNoChannel()";
    QTest::newRow("503") << QByteArray("503") << true << "onNoUser()";
    QTest::newRow("504") << QByteArray("504") << true << "onNoAuth()";
    // A status that is not exactly three characters is a parse error, including the empty string.
    QTest::newRow("four characters") << QByteArray("2000") << true << "onNotExpectedResponseError(PARSE_ERROR)";
    QTest::newRow("empty") << QByteArray() << true << "onNotExpectedResponseError(PARSE_ERROR)";
    // Only 500 to 504 are general. Other three-character values, even non-digits, go to the
    // command.
    QTest::newRow("505 is for the command") << QByteArray("505") << false << QString();
    QTest::newRow("200 is for the command") << QByteArray("200") << false << QString();
    QTest::newRow("any three characters") << QByteArray("x:y") << false << QString();
}

void TestPushCommands::statusCheck()
{
    QFETCH(QByteArray, status);
    QFETCH(bool, handled);
    QFETCH(QString, callback);
    RecordingClient client;
    // The checker gets the client pointer at construction and reports through it during check().
    QCOMPARE(PalvaneError(&client).check(status.toStdString()), handled);
    QCOMPARE(*client.log, callback.isEmpty() ? QStringList() : QStringList{callback});
}

TAVO_TEST_MAIN(TestPushCommands)
#include "tst_pushcommands.moc"
