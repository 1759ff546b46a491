/*
 * Checks the StringUtil singleton's byte-string helpers against table rows: escaping and
 * unescaping of blanks, tabs, line ends and backslashes, splitting on one separator character, and
 * joining with a skip count. It also checks the empty defaults of Channel and User. QTest rows
 * hold and compare QByteArray, while StringUtil takes and returns std::string, so each test
 * converts through the helpers in the unnamed namespace.
 */
#include "push/channel.h"
#include "push/stringutil.h"
#include "push/user.h"
#include "support/testenvironment.h"

#include <QTest>

namespace {

// Copies by explicit size rather than as a C string, so embedded NUL and high bytes in a row
// survive the conversion.
std::string bytes(const QByteArray &b)
{
    return std::string(b.constData(), std::size_t(b.size()));
}

// The reverse conversion, also sized explicitly, so QCOMPARE sees every byte StringUtil returned.
QByteArray bytes(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Turns a row's list into the vector form that split and join work on, keeping the order.
std::vector<std::string> tokens(const QByteArrayList &list)
{
    std::vector<std::string> out;
    for (const QByteArray &item : list)
        out.push_back(bytes(item));
    return out;
}

// Converts back so the result can be compared with the row's expected QByteArrayList.
QByteArrayList list(const std::vector<std::string> &tokens)
{
    QByteArrayList out;
    for (const std::string &token : tokens)
        out << bytes(token);
    return out;
}

} // namespace

class TestStringUtil : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void escape_data();
    void escape();
    void unescape_data();
    void unescape();
    void split_data();
    void split();
    void join_data();
    void join();
    void defaultValues();
};

void TestStringUtil::escape_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("escaped");
    // A blank becomes backslash-s and a backslash is doubled, so "a b\c" grows by two bytes.
    QTest::newRow("blank and backslash") << QByteArray("a b\\c") << QByteArray("a\\sb\\\\c");
    QTest::newRow("tab and line ends") << QByteArray("\t\r\n") << QByteArray("\\t\\r\\n");
    // Bytes outside the escaped set pass through unchanged, including high bytes, vertical tab and
    // form feed.
    QTest::newRow("other bytes stay") << QByteArray("\xed\x95\x9c:@\v\f") << QByteArray("\xed\x95\x9c:@\v\f");
    // The backslash itself is escaped, so text that already looks like a sequence comes back as a
    // backslash followed by s, not as a blank.
    QTest::newRow("escape sequence text is escaped again") << QByteArray("\\s") << QByteArray("\\\\s");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestStringUtil::escape()
{
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, escaped);
    const StringUtil &util = StringUtil::instance();
    QCOMPARE(bytes(util.escape(bytes(plain))), escaped);
    // Every escape row must also survive the round trip through unescape, which ties the two
    // tables together.
    QCOMPARE(bytes(util.unescape(util.escape(bytes(plain)))), plain);
}

void TestStringUtil::unescape_data()
{
    QTest::addColumn<QByteArray>("escaped");
    QTest::addColumn<QByteArray>("plain");
    // A lone trailing backslash has no letter after it and is kept as it is.
    QTest::newRow("single backslash at the end stays") << QByteArray("ab\\") << QByteArray("ab\\");
    // An unknown letter after a backslash drops both the backslash and the letter, so only the "y"
    // of "\xy" remains.
    QTest::newRow("unknown sequence dropped whole") << QByteArray("\\xy") << QByteArray("y");
    QTest::newRow("upper-case letter is unknown") << QByteArray("a\\Nb") << QByteArray("ab");
    // The double backslash is consumed as a pair before the s is reached, which gives a literal
    // backslash and s.
    QTest::newRow("double backslash then s") << QByteArray("\\\\s") << QByteArray("\\s");
    QTest::newRow("every sequence") << QByteArray("\\s\\t\\r\\n\\\\") << QByteArray(" \t\r\n\\");
}

void TestStringUtil::unescape()
{
    QFETCH(QByteArray, escaped);
    QFETCH(QByteArray, plain);
    QCOMPARE(bytes(StringUtil::instance().unescape(bytes(escaped))), plain);
}

void TestStringUtil::split_data()
{
    QTest::addColumn<QByteArrayList>("before");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("after");
    // Each separator ends a field, so n separators give n+1 fields, empty ones included.
    QTest::newRow("two blanks make an empty field") << QByteArrayList() << QByteArray("a  b")
                                                    << QByteArrayList{"a", "", "b"};
    QTest::newRow("trailing separator") << QByteArrayList() << QByteArray("a ") << QByteArrayList{"a", ""};
    // Zero separators give exactly one field, which here is empty.
    QTest::newRow("empty text gives one empty field") << QByteArrayList() << QByteArray()
                                                      << QByteArrayList{""};
    // split appends to the vector it is given, and earlier contents stay ahead of the new fields.
    QTest::newRow("list not cleared") << QByteArrayList{"x", "y"} << QByteArray("a b")
                                      << QByteArrayList{"x", "y", "a", "b"};
}

void TestStringUtil::split()
{
    QFETCH(QByteArrayList, before);
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, after);
    std::vector<std::string> fields = tokens(before);
    StringUtil::instance().split(bytes(text), ' ', fields);
    QCOMPARE(list(fields), after);
}

void TestStringUtil::join_data()
{
    QTest::addColumn<QByteArrayList>("fields");
    QTest::addColumn<QByteArray>("separator");
    QTest::addColumn<int>("skip");
    QTest::addColumn<QByteArray>("joined");
    const QByteArrayList abc{"a", "b", "c"};
    QTest::newRow("skip one") << abc << QByteArray(" ") << 1 << QByteArray("b c");
    // A negative skip is treated as zero, so all three elements are joined.
    QTest::newRow("negative skip counts as none") << abc << QByteArray(" ") << -2 << QByteArray("a b c");
    QTest::newRow("skip all") << abc << QByteArray(" ") << 3 << QByteArray();
    // A skip past the end gives an empty result rather than an error.
    QTest::newRow("skip more than all") << abc << QByteArray(" ") << 7 << QByteArray();
    QTest::newRow("empty list") << QByteArrayList() << QByteArray(" ") << 0 << QByteArray();
    QTest::newRow("empty separator") << abc << QByteArray() << 0 << QByteArray("abc");
    QTest::newRow("longer separator") << abc << QByteArray(", ") << 0 << QByteArray("a, b, c");
    // Three empty elements still get the two separators between them, which gives two blanks.
    QTest::newRow("empty elements keep their separators") << QByteArrayList{"", "", ""} << QByteArray(" ") << 0
                                                          << QByteArray("  ");
}

void TestStringUtil::join()
{
    QFETCH(QByteArrayList, fields);
    QFETCH(QByteArray, separator);
    QFETCH(int, skip);
    QFETCH(QByteArray, joined);
    // skip drops that many leading elements before joining: "a","b","c" with skip 1 gives "b c".
    QCOMPARE(bytes(StringUtil::instance().join(tokens(fields), bytes(separator), skip)), joined);
}

void TestStringUtil::defaultValues()
{
    // Default-constructed objects report zero numbers and empty texts. Only the four-argument User
    // constructor fills the fields, and the test checks that through the last one.
    const Channel channel;
    QCOMPARE(channel.firstNumber(), 0);
    QCOMPARE(channel.secondNumber(), 0);
    QVERIFY(channel.firstText().empty() && channel.secondText().empty());
    const User user;
    QVERIFY(user.first().empty() && user.second().empty() && user.third().empty() && user.fourth().empty());
    const User filled("a", "b", "c", "d");
    QCOMPARE(filled.fourth(), std::string("d"));
}

TAVO_TEST_MAIN(TestStringUtil)
#include "tst_stringutil.moc"
