/*
 * Reads JSON text into QVariant values by recursive descent over a QString and one shared index,
 * which each step moves past what it consumed. parseValue peeks at the next token through
 * lookAhead without consuming it, then hands over to parseString, parseNumber, parseObject or
 * parseArray, which do their own consuming. Objects become QVariantMap, arrays QVariantList and
 * null a null QVariant. Any failure clears the shared ok flag, and every caller then returns at
 * once with an empty value. Numbers are not converted: they come back as their text.
 */
#include "store/jsonreader.h"

namespace {

// Only the four JSON whitespace characters count; any other space ends the skip and then matches
// no token.
bool isWhitespace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
           || c == QLatin1Char('\r');
}

// Signs, the point and exponent letters are taken anywhere in a run, so "1-2" is gathered as one
// number text.
bool isNumberChar(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+')
           || c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char('e')
           || c == QLatin1Char('E');
}

// The length test comes first so mid never reaches past the end; "tru" at the end of the text is
// no match.
bool hasWordAt(const QString &text, int index, QLatin1String word)
{
    return text.size() - index >= word.size() && QStringView(text).mid(index, word.size()) == word;
}

int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Four hexadecimal digits as one UTF-16 code unit; digits that are not
// hexadecimal give 0 rather than a failure.
ushort hexCodeUnit(QStringView digits)
{
    ushort value = 0;
    for (const QChar c : digits) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return 0;
        // Example: "00ff" gives ((0*16+0)*16+15)*16+15 = 255.
        value = ushort(value * 16 + digit);
    }
    return value;
}

} // namespace

QVariant JsonReader::parse(const QString &text, bool &ok)
{
    ok = true;
    // Empty text is a null value with ok still true, not an error.
    if (text.isEmpty())
        return QVariant();
    int index = 0;
    // Only the first value is read; whatever text follows it is left unread.
    return parseValue(text, index, ok);
}

QVariant JsonReader::parse(const QString &text)
{
    bool ok = true;
    return parse(text, ok);
}

void JsonReader::skipWhitespace(const QString &text, int &index)
{
    while (index < text.size() && isWhitespace(text.at(index)))
        ++index;
}

// For a string or number the token only tells the kind; their bodies are read by parseString and
// parseNumber from the index before the token.
JsonToken JsonReader::nextToken(const QString &text, int &index)
{
    skipWhitespace(text, index);
    if (index >= text.size())
        return JsonToken::None;

    const QChar c = text.at(index++);
    switch (c.unicode()) {
    case '{': return JsonToken::CurlyOpen;
    case '}': return JsonToken::CurlyClose;
    case '[': return JsonToken::SquaredOpen;
    case ']': return JsonToken::SquaredClose;
    case ':': return JsonToken::Colon;
    case ',': return JsonToken::Comma;
    case '"': return JsonToken::String;
    case '-': return JsonToken::Number;
    default:
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            return JsonToken::Number;
        break;
    }

    // Back to the character that matched no punctuation, so the word tests start at it. A word is
    // matched by its prefix alone: "trueish" gives True and leaves "ish" for the next token.
    --index;
    if (hasWordAt(text, index, QLatin1String("true"))) {
        index += 4;
        return JsonToken::True;
    }
    if (hasWordAt(text, index, QLatin1String("false"))) {
        index += 5;
        return JsonToken::False;
    }
    if (hasWordAt(text, index, QLatin1String("null"))) {
        index += 4;
        return JsonToken::Null;
    }
    return JsonToken::None;
}

// index is taken by value, so the caller's position is unchanged and the consuming call reads the
// same token again.
JsonToken JsonReader::lookAhead(const QString &text, int index)
{
    return nextToken(text, index);
}

// Returns the index of the number's last character, not one past it. Example: "12.5e3," from 0
// stops at the comma, 6, and returns 5.
int JsonReader::numberEnd(const QString &text, int index)
{
    while (index < text.size() && isNumberChar(text.at(index)))
        ++index;
    return index - 1;
}

QVariant JsonReader::parseValue(const QString &text, int &index, bool &ok, int depth)
{
    switch (lookAhead(text, index)) {
    case JsonToken::String:
        return parseString(text, index, ok);
    case JsonToken::Number:
        return parseNumber(text, index);
    case JsonToken::CurlyOpen:
        // Each object or array level adds one to depth, and parseObject and parseArray fail the
        // parse past kMaxDepth instead of recursing further.
        return parseObject(text, index, ok, depth + 1);
    case JsonToken::SquaredOpen:
        return parseArray(text, index, ok, depth + 1);
    case JsonToken::True:
        nextToken(text, index);
        return true;
    case JsonToken::False:
        nextToken(text, index);
        return false;
    case JsonToken::Null:
        nextToken(text, index);
        return QVariant();
    default:
        ok = false;
        return QVariant();
    }
}

QVariantMap JsonReader::parseObject(const QString &text, int &index, bool &ok, int depth)
{
    if (depth > kMaxDepth) {
        ok = false;
        return QVariantMap();
    }
    // Consumes the opening brace that parseValue saw through lookAhead.
    nextToken(text, index);
    QVariantMap map;
    for (;;) {
        switch (lookAhead(text, index)) {
        case JsonToken::None:
            ok = false;
            return QVariantMap();
        // Commas are only skipped, wherever they stand, so {,"a":1,,} still gives one entry.
        case JsonToken::Comma:
            nextToken(text, index);
            continue;
        case JsonToken::CurlyClose:
            nextToken(text, index);
            return map;
        default:
            break;
        }
        const QString key = parseString(text, index, ok).toString();
        if (!ok)
            return QVariantMap();
        if (nextToken(text, index) != JsonToken::Colon) {
            ok = false;
            return QVariantMap();
        }
        const QVariant value = parseValue(text, index, ok, depth);
        if (!ok)
            return QVariantMap();
        // A repeated key keeps its last value, as insert replaces the earlier one.
        map.insert(key, value);
    }
}

QVariantList JsonReader::parseArray(const QString &text, int &index, bool &ok, int depth)
{
    if (depth > kMaxDepth) {
        ok = false;
        return QVariantList();
    }
    nextToken(text, index);
    QVariantList list;
    for (;;) {
        switch (lookAhead(text, index)) {
        case JsonToken::None:
            ok = false;
            return QVariantList();
        // As in parseObject, commas are only skipped: "[,1,,2,]" and "[1 2]" both give two
        // elements.
        case JsonToken::Comma:
            nextToken(text, index);
            continue;
        case JsonToken::SquaredClose:
            nextToken(text, index);
            return list;
        default:
            break;
        }
        const QVariant value = parseValue(text, index, ok, depth);
        if (!ok)
            return QVariantList();
        list.append(value);
    }
}

QVariant JsonReader::parseString(const QString &text, int &index, bool &ok)
{
    skipWhitespace(text, index);
    ++index;   // the opening quote, taken on trust as the callers looked ahead
    QString result;
    while (index < text.size()) {
        const QChar c = text.at(index++);
        if (c == QLatin1Char('"'))
            return result;
        if (c != QLatin1Char('\\')) {
            result.append(c);
            continue;
        }
        // A backslash as the last character leaves the string unterminated: the loop ends and the
        // parse fails.
        if (index >= text.size())
            break;
        const QChar escaped = text.at(index++);
        switch (escaped.unicode()) {
        case '"':
        case '\\':
        case '/':
            result.append(escaped);
            break;
        case 'b': result.append(QChar(0x08)); break;
        case 'f': result.append(QChar(0x0c)); break;
        case 'n': result.append(QChar(0x0a)); break;
        case 'r': result.append(QChar(0x0d)); break;
        case 't': result.append(QChar(0x09)); break;
        case 'u':
            if (text.size() - index < 4) {
                ok = false;
                return QVariant();
            }
            result.append(QChar(hexCodeUnit(QStringView(text).mid(index, 4))));
            index += 4;
            break;
        default:
            break;   // an unknown escape vanishes with its backslash
        }
    }
    // Reached when the text ends before the closing quote.
    ok = false;
    return QVariant();
}

QVariant JsonReader::parseNumber(const QString &text, int &index)
{
    skipWhitespace(text, index);
    // Called only after a Number token, so the run holds at least the sign or first digit.
    const int last = numberEnd(text, index);
    const QString number = text.mid(index, last - index + 1);
    index = last + 1;
    return number;
}
