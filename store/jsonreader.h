#pragma once

#include <QString>
#include <QVariant>

enum class JsonToken : int {
    None = 0,
    CurlyOpen = 1,
    CurlyClose = 2,
    SquaredOpen = 3,
    SquaredClose = 4,
    Colon = 5,
    Comma = 6,
    String = 7,
    Number = 8,
    True = 9,
    False = 10,
    Null = 11
};

// A small lenient reader of server replies: objects become QVariantMap,
// arrays QVariantList, strings QString, and numbers stay the text they were
// written with so that callers convert ids and sizes without losing digits.
// It accepts optional and trailing commas and ignores text after the first
// value. The steps that can fail only ever set ok to false.
class JsonReader
{
public:
    // Containers nested deeper than this fail with ok false; the reader is
    // recursive and a hostile reply must not exhaust the stack.
    static constexpr int kMaxDepth = 512;

    static QVariant parse(const QString &text, bool &ok);
    static QVariant parse(const QString &text);

    static void skipWhitespace(const QString &text, int &index);
    static JsonToken nextToken(const QString &text, int &index);
    static JsonToken lookAhead(const QString &text, int index);
    static int numberEnd(const QString &text, int index);

    static QVariant parseValue(const QString &text, int &index, bool &ok, int depth = 0);
    static QVariantMap parseObject(const QString &text, int &index, bool &ok, int depth = 0);
    static QVariantList parseArray(const QString &text, int &index, bool &ok, int depth = 0);
    static QVariant parseString(const QString &text, int &index, bool &ok);
    static QVariant parseNumber(const QString &text, int &index);
};
