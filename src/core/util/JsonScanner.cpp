/*
 * A cursor over a byte view that reads JSON values in place. peek() classifies the next value by
 * its first character, and the read and skip methods consume it. nextMember() and nextElement()
 * walk the commas and closing brackets of objects and arrays for the caller. Any failure sets
 * m_failed, which sticks: peek() then reports invalid and each later step fails, so callers may
 * check failed() once at the end. Strings are validated byte by byte in scanString() and decoded
 * only when they hold escapes, and numbers are limited to short forms with no exponent.
 */
#include "core/util/JsonScanner.h"

#include <QByteArray>

namespace {
// A top-level value is at depth 0 and each container adds one, so skipValue() fails on a value
// nested inside 33 containers.
constexpr int kMaxDepth = 32;
// Longer numbers may round or overflow differently; the full parser decides about them.
constexpr qsizetype kMaxNumberLength = 17;
// Fifteen digits reach at most 999,999,999,999,999, which is below 2^53, so every such integer is
// exact in a double and the sum in readInt64 cannot overflow.
constexpr qsizetype kMaxIntegerDigits = 15;

// Only the four characters JSON counts as whitespace are skipped; anything else, such as a form
// feed, makes peek() report invalid.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The length of the well-formed UTF-8 sequence at `at` (a lead byte of 0x80 or more), or 0:
// no overlong forms, no surrogates, nothing past U+10FFFF, nothing cut short.
qsizetype utf8SequenceLength(QByteArrayView text, qsizetype at) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    qsizetype length = 0;
    // The second byte's range is narrowed by lead: E0 needs A0–BF (no overlong three-byte forms),
    // ED needs 80–9F (no surrogates), F0 needs 90–BF (no overlong four-byte forms) and F4 needs
    // 80–8F (nothing past U+10FFFF). Leads C0, C1, F5 and above, and bare continuation bytes, give
    // 0 below.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused rather than read past it.
    if (at + length > text.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

// Encodes a code point below 0x110000 that is not a lone surrogate, which is all unescape()
// passes. For example, U+00E9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
void appendUtf8(QByteArray &out, char32_t code) {
    if (code < 0x80) {
        out.append(char(code));
    } else if (code < 0x800) {
        out.append(char(0xC0 | (code >> 6)));
        out.append(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.append(char(0xE0 | (code >> 12)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    } else {
        out.append(char(0xF0 | (code >> 18)));
        out.append(char(0x80 | ((code >> 12) & 0x3F)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    }
}

// Four hex digits at `at`, or -1.
int hex4(QByteArrayView text, qsizetype at) {
    if (at + 4 > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = 0; i < 4; ++i) {
        const int digit = hexValue(text[at + i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The escapes of a scanned string's raw text turned into UTF-8, or false for an escape the
// full parser might read differently (a surrogate escape that is not a proper pair).
bool unescape(QByteArrayView raw, QByteArray &out) {
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '\\') {
            out.append(c);
            continue;
        }
        const char e = raw[++i];
        switch (e) {
        case '"':
        case '\\':
        case '/':
            out.append(e);
            break;
        case 'b':
            out.append('\b');
            break;
        case 'f':
            out.append('\f');
            break;
        case 'n':
            out.append('\n');
            break;
        case 'r':
            out.append('\r');
            break;
        case 't':
            out.append('\t');
            break;
        case 'u': {
            char32_t code = char32_t(hex4(raw, i + 1));
            i += 4;
            if (code >= 0xDC00 && code <= 0xDFFF)
                return false;
            if (code >= 0xD800 && code <= 0xDBFF) {
                if (i + 2 >= raw.size() || raw[i + 1] != '\\' || raw[i + 2] != 'u')
                    return false;
                const int low = hex4(raw, i + 3);
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
                code = 0x10000 + ((code - 0xD800) << 10) + char32_t(low - 0xDC00);
                // Moves onto the last hex digit of the second escape, and the loop's ++i then
                // steps past it.
                i += 6;
            }
            appendUtf8(out, code);
            break;
        }
        default:
            return false;
        }
    }
    return true;
}
} // namespace

void JsonScanner::skipSpace() {
    while (m_at < m_text.size() && isSpace(m_text[m_at]))
        ++m_at;
}

JsonScanner::Kind JsonScanner::peek() {
    skipSpace();
    // Once the scan has failed, every value reads as invalid, so each reader that starts with
    // peek() fails too.
    if (m_failed || m_at >= m_text.size())
        return Kind::invalid;
    switch (m_text[m_at]) {
    case '{':
        return Kind::object;
    case '[':
        return Kind::array;
    case '"':
        return Kind::string;
    // Only the first character is looked at; skipLiteral() checks the rest of true, false or null.
    case 't':
    case 'f':
        return Kind::boolean;
    case 'n':
        return Kind::null;
    default:
        break;
    }
    const char c = m_text[m_at];
    return c == '-' || (c >= '0' && c <= '9') ? Kind::number : Kind::invalid;
}

bool JsonScanner::consume(char c) {
    skipSpace();
    if (m_failed || m_at >= m_text.size() || m_text[m_at] != c)
        return fail();
    ++m_at;
    return true;
}

bool JsonScanner::atEnd() {
    skipSpace();
    return !m_failed && m_at == m_text.size();
}

bool JsonScanner::nextMember(bool &first, QByteArrayView &key) {
    skipSpace();
    if (m_failed || m_at >= m_text.size())
        return fail();
    // The closing brace ends the loop without failing, so the caller tells the end from an error
    // by failed(). A trailing comma still fails, because after a comma a quote must follow.
    if (m_text[m_at] == '}') {
        ++m_at;
        return false;
    }
    if (!first && !consume(','))
        return false;
    first = false;
    skipSpace();
    if (m_at >= m_text.size() || m_text[m_at] != '"')
        return fail();
    bool escaped = false;
    if (!scanString(key, escaped))
        return false;
    // The key is handed back as raw bytes, so a key with escapes fails rather than being compared
    // undecoded.
    if (escaped)
        return fail();
    return consume(':');
}

bool JsonScanner::nextElement(bool &first) {
    skipSpace();
    if (m_failed || m_at >= m_text.size())
        return fail();
    // As in nextMember(), a closing bracket ends the loop without failing; after a trailing comma
    // the caller's next read meets ']' and fails.
    if (m_text[m_at] == ']') {
        ++m_at;
        return false;
    }
    if (!first && !consume(','))
        return false;
    first = false;
    return true;
}

bool JsonScanner::scanString(QByteArrayView &raw, bool &escaped) {
    // At the opening quote.
    const qsizetype start = ++m_at;
    escaped = false;
    while (m_at < m_text.size()) {
        const auto c = static_cast<unsigned char>(m_text[m_at]);
        if (c == '"') {
            // raw is a view into the text between the quotes, with any escapes still in it.
            raw = m_text.sliced(start, m_at - start);
            ++m_at;
            return true;
        }
        if (c == '\\') {
            escaped = true;
            // A backslash as the last byte cannot start a complete escape.
            if (m_at + 1 >= m_text.size())
                return fail();
            const char e = m_text[m_at + 1];
            if (e == 'u') {
                const int code = hex4(m_text, m_at + 2);
                if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF))
                    return fail();
                m_at += 6;
                // Only a proper pair of surrogate escapes is read here.
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (m_at + 1 >= m_text.size() || m_text[m_at] != '\\' ||
                        m_text[m_at + 1] != 'u')
                        return fail();
                    const int low = hex4(m_text, m_at + 2);
                    if (low < 0xDC00 || low > 0xDFFF)
                        return fail();
                    m_at += 6;
                }
            } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
                       e == 'r' || e == 't') {
                m_at += 2;
            } else {
                return fail();
            }
        } else if (c < 0x20) {
            // Raw control characters are not allowed in JSON strings; they must be escaped.
            return fail();
        } else if (c < 0x80) {
            ++m_at;
        } else {
            const qsizetype length = utf8SequenceLength(m_text, m_at);
            if (length == 0)
                return fail();
            m_at += length;
        }
    }
    return fail();
}

bool JsonScanner::readString(QString &out) {
    if (peek() != Kind::string)
        return fail();
    QByteArrayView raw;
    bool escaped = false;
    if (!scanString(raw, escaped))
        return false;
    QByteArray decoded;
    if (escaped && !unescape(raw, decoded))
        return fail();
    // Without escapes, the raw bytes are converted directly, since the scan already checked them
    // as UTF-8.
    const QByteArrayView text = escaped ? QByteArrayView(decoded) : raw;
    // QString::fromUtf8 drops a leading byte-order mark. QJsonDocument keeps U+FEFF at the start
    // of a string with escapes and drops it from one without: such a string is left to it.
    if (text.startsWith("\xEF\xBB\xBF"))
        return fail();
    out = QString::fromUtf8(text);
    return true;
}

bool JsonScanner::skipNumber() {
    const qsizetype start = m_at;
    const auto digit = [this] {
        return m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9';
    };
    if (m_at < m_text.size() && m_text[m_at] == '-')
        ++m_at;
    if (!digit())
        return fail();
    // A leading zero ends the integer part, so in "01" the number is "0" and the "1" is left for
    // the caller's next step.
    if (m_text[m_at] == '0') {
        ++m_at;
    } else {
        while (digit())
            ++m_at;
    }
    if (m_at < m_text.size() && m_text[m_at] == '.') {
        ++m_at;
        if (!digit())
            return fail();
        while (digit())
            ++m_at;
    }
    // Exponents can overflow where the full parser refuses the number.
    if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E'))
        return fail();
    // The length counts the sign and the point: "-0.5" is 4, and an 18-digit number such as
    // 123456789012345678 fails.
    if (m_at - start > kMaxNumberLength)
        return fail();
    return true;
}

bool JsonScanner::readInt64(qint64 &out) {
    if (peek() != Kind::number)
        return fail();
    const qsizetype start = m_at;
    if (!skipNumber())
        return false;
    const QByteArrayView number = m_text.sliced(start, m_at - start);
    const bool negative = number.startsWith('-');
    const QByteArrayView digits = negative ? number.sliced(1) : number;
    // Fractions are refused even when they are zero, so "1.0" fails, and more than 15 digits fail
    // even though skipNumber allows 17 characters.
    if (digits.size() > kMaxIntegerDigits || digits.contains('.'))
        return fail();
    qint64 value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    // For "-123", digits is "123", value is 123 and out is -123; "-0" gives 0.
    out = negative ? -value : value;
    return true;
}

bool JsonScanner::skipLiteral(QByteArrayView literal) {
    // Whatever follows the literal is not checked here: "nullx" consumes "null" and leaves "x" to
    // the next step.
    if (m_text.sliced(m_at).startsWith(literal)) {
        m_at += literal.size();
        return true;
    }
    return fail();
}

bool JsonScanner::readNull() {
    if (peek() != Kind::null)
        return fail();
    return skipLiteral("null");
}

bool JsonScanner::skipValue() {
    return skipValue(0);
}

bool JsonScanner::skipValue(int depth) {
    if (depth > kMaxDepth)
        return fail();
    switch (peek()) {
    case Kind::object: {
        ++m_at;
        bool first = true;
        QByteArrayView key;
        while (nextMember(first, key)) {
            if (!skipValue(depth + 1))
                return false;
        }
        // nextMember() returns false both at '}' and on an error, and failed() tells the two
        // apart.
        return !m_failed;
    }
    case Kind::array: {
        ++m_at;
        bool first = true;
        while (nextElement(first)) {
            if (!skipValue(depth + 1))
                return false;
        }
        return !m_failed;
    }
    case Kind::string: {
        QByteArrayView raw;
        bool escaped = false;
        return scanString(raw, escaped);
    }
    case Kind::number:
        return skipNumber();
    case Kind::boolean:
        return skipLiteral(m_text[m_at] == 't' ? QByteArrayView("true") : "false");
    case Kind::null:
        return skipLiteral("null");
    case Kind::invalid:
        break;
    }
    return fail();
}
