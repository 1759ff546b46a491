/*
 * Data-driven Qt tests for JsonReader::parse, checking both the success flag and the QVariant it
 * returns for malformed, lenient and well-formed input. The expected values show numbers kept as
 * their original text, JSON null as an invalid QVariant, and failed containers as an empty map or
 * list. Another test parses a realistic multi-entry reply, and a depth test pins the nesting limit
 * at JsonReader::kMaxDepth.
 */
#include "store/jsonreader.h"
#include "support/testenvironment.h"

// Registers QVariant with the meta-type system so the value column can be declared and fetched
// with QFETCH.
Q_DECLARE_METATYPE(QVariant)

class TestJsonReader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void reply();
    void deepNesting_data();
    void deepNesting();
};

namespace {

// Builds a QVariantList from a braced list of values, which keeps the list-valued rows on one
// line.
QVariantList list(std::initializer_list<QVariant> values)
{
    return QVariantList(values);
}

} // namespace

// An invalid QVariant in the value column means either no value or a JSON null, depending on the
// row.
void TestJsonReader::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVariant>("value");

    // Empty text succeeds while blanks alone fail, so the two rows pin down that difference.
    QTest::newRow("empty text") << "" << true << QVariant();
    QTest::newRow("blanks only") << "  \n" << false << QVariant();
    QTest::newRow("trailing comma in object")
        << "{\"a\":\"x\", \"b\":\"y\",}" << true << QVariant(QVariantMap{{"a", "x"}, {"b", "y"}});
    QTest::newRow("repeated and missing commas")
        << "{,,\"a\":\"x\" \"b\":true}" << true << QVariant(QVariantMap{{"a", "x"}, {"b", true}});
    QTest::newRow("array separated by blanks") << "[\"a\" \"b\"\t\"c\"]" << true << QVariant(list({"a", "b", "c"}));
    // Failed input that began a container still expects an empty container of that type, while
    // failed scalars expect an invalid value.
    QTest::newRow("member without colon") << "{\"a\" \"x\"}" << false << QVariant(QVariantMap());
    QTest::newRow("cut off in object") << "{\"a\":\"x\"," << false << QVariant(QVariantMap());
    QTest::newRow("cut off in array") << "[\"a\", [\"b\"" << false << QVariant(QVariantList());
    QTest::newRow("cut off in string") << "\"abc" << false << QVariant();
    QTest::newRow("same key twice keeps the second")
        << "{\"a\":\"1\",\"a\":\"2\"}" << true << QVariant(QVariantMap{{"a", "2"}});
    // Numbers come back as strings spelled exactly as written, so "2.50" and "042" keep their
    // digits and the 23-digit id below loses no precision.
    QTest::newRow("numbers stay text") << "[1, 2.50, 042, 1e5, -0.50]" << true
                                       << QVariant(list({"1", "2.50", "042", "1e5", "-0.50"}));
    QTest::newRow("big id keeps its digits") << "12345678901234567890123" << true
                                             << QVariant(QString("12345678901234567890123"));
    QTest::newRow("lone minus") << "-" << true << QVariant(QString("-"));
    QTest::newRow("leading plus") << "+1" << false << QVariant();
    QTest::newRow("unicode escape") << "\"\\u0041\"" << true << QVariant(QString("A"));
    QTest::newRow("surrogate pair escapes")
        << "\"\\ud83d\\ude00\"" << true << QVariant(QString::fromUtf8("\xF0\x9F\x98\x80"));
    // Each escape consumes four characters, and the digits "zz" are not hex, yet the row expects a
    // single NUL character.
    QTest::newRow("non-hex escape digits give NUL")
        << "\"\\u00zz\"" << true << QVariant(QString(QChar(0)));
    QTest::newRow("unicode escape cut short") << "\"\\u00" << false << QVariant();
    QTest::newRow("unknown escape vanishes") << "\"a\\xb\"" << true << QVariant(QString("ab"));
    QTest::newRow("simple escapes") << "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"" << true
                                    << QVariant(QString("\"\\/\b\f\n\r\t"));
    QTest::newRow("backslash at the end") << "\"abc\\" << false << QVariant();
    QTest::newRow("keywords") << "[true,false,null]" << true << QVariant(list({true, false, QVariant()}));
    QTest::newRow("upper-case keyword") << "True" << false << QVariant();
    QTest::newRow("keyword cut short") << "[tru" << false << QVariant(QVariantList());
    // Parsing stops after the first complete value, so any text that follows, even an unclosed
    // bracket, is ignored.
    QTest::newRow("text after the value") << "{\"a\":\"b\"} trailing [" << true
                                          << QVariant(QVariantMap{{"a", "b"}});
    QTest::newRow("second value ignored") << "\"a\" \"b\"" << true << QVariant(QString("a"));
    QTest::newRow("non-ASCII outside a string") << QString::fromUtf8("\xC3\xA9") << false << QVariant();
    QTest::newRow("non-ASCII in a string")
        << QString::fromUtf8("\"\xED\x95\x9C\"") << true << QVariant(QString::fromUtf8("\xED\x95\x9C"));
}

void TestJsonReader::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QVariant, value);

    // The flag starts at the opposite of the expected result, so the comparison fails if parse
    // never writes it.
    bool parsedOk = !ok;
    const QVariant parsed = JsonReader::parse(text, parsedOk);
    QCOMPARE(parsedOk, ok);
    QCOMPARE(parsed.isValid(), value.isValid());
    if (value.isValid()) {
        // The meta types are compared first because QVariant equality may convert between types,
        // so an int 1 could otherwise match the string "1".
        QCOMPARE(parsed.metaType(), value.metaType());
        QCOMPARE(parsed, value);
    }
    // The overload without a flag must return the same value as the two-argument call.
    QCOMPARE(JsonReader::parse(text), parsed);
}

void TestJsonReader::reply()
{
    // CRLF and spaces around the separators must be skipped, and 4096 arrives as text that
    // toLongLong converts.
    const QString text = QStringLiteral(
        "{\r\n \"result\" : \"0\", \"list\" : [ {\"id\":\"10\",\"bytes\":4096,\"isDir\":false,"
        "\"name\":\"a b\",\"extension\":\"txt\"} , {\"id\":\"11\",\"isDir\":true,\"parentId\":null} ] }");
    bool ok = false;
    const QVariantMap reply = JsonReader::parse(text, ok).toMap();
    QVERIFY(ok);
    QCOMPARE(reply.value("result"), QVariant(QString("0")));
    const QVariantList entries = reply.value("list").toList();
    QCOMPARE(entries.size(), 2);
    const QVariantMap first = entries.at(0).toMap();
    QCOMPARE(first.value("bytes").toLongLong(), 4096);
    QCOMPARE(first.value("isDir"), QVariant(false));
    QCOMPARE(first.value("name"), QVariant(QString("a b")));
    const QVariantMap second = entries.at(1).toMap();
    // A null member must still be present as a key, holding an invalid value.
    QVERIFY(second.contains("parentId"));
    QVERIFY(!second.value("parentId").isValid());
}

void TestJsonReader::deepNesting_data()
{
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("close");
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("ok");
    // Exactly kMaxDepth levels parse, one more fails, and 100000 levels must fail whether the
    // brackets are closed, left open, or built from objects.
    QTest::newRow("arrays at the limit") << "[" << "]" << JsonReader::kMaxDepth << true;
    QTest::newRow("arrays past the limit") << "[" << "]" << JsonReader::kMaxDepth + 1 << false;
    QTest::newRow("100000 arrays") << "[" << "]" << 100000 << false;
    QTest::newRow("100000 arrays never closed") << "[" << "" << 100000 << false;
    QTest::newRow("100000 objects") << "{\"a\":" << "}" << 100000 << false;
}

void TestJsonReader::deepNesting()
{
    QFETCH(QString, open);
    QFETCH(QString, close);
    QFETCH(int, depth);
    QFETCH(bool, ok);
    // With an open of "[", a close of "]" and a depth of 3, this gives "[[[]]]".
    const QString text = open.repeated(depth) + close.repeated(depth);
    bool parsedOk = !ok;
    JsonReader::parse(text, parsedOk);
    QCOMPARE(parsedOk, ok);
}

TAVO_TEST_MAIN(TestJsonReader)
#include "tst_jsonreader.moc"
