/*
 * Serializes strings and Qt JSON values into compact JSON bytes. write walks a QJsonValue
 * recursively through appendValue, which hands numbers to appendNumber and strings and object keys
 * to JsonText::appendString. Every string path ends in appendUtf8String, which escapes the encoded
 * UTF-8 bytes one at a time. All functions append to a caller's QByteArray and share no state, so
 * pieces can be built in any order and joined.
 */
#include "core/util/JsonText.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace {

void appendUtf8String(QByteArray &out, const QByteArray &utf8) {
    static constexpr char hex[] = "0123456789abcdef";
    // Reserves room for the case with nothing to escape, the text plus two quotes; each escape
    // grows the buffer beyond that.
    out.reserve(out.size() + utf8.size() + 2);
    out.append('"');
    qsizetype plain = 0; // start of the run not yet copied
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // Bytes of 0x80 and above never match, so multi-byte UTF-8 sequences pass through whole;
        // only control bytes and the three marks end a plain run.
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/')
            continue;
        // Copies the plain run before this byte in one append, then the escape follows; plain
        // moves past the escaped byte.
        out.append(utf8.constData() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '/':
            out.append("\\/");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            out.append(escape, sizeof escape);
        }
        }
    }
    // Copies the tail after the last escape, or the whole text when nothing needed escaping.
    out.append(utf8.constData() + plain, utf8.size() - plain);
    out.append('"');
}

void appendNumber(QByteArray &out, double number) {
    if (!std::isfinite(number)) {
        out.append("null");
    } else if (std::trunc(number) == number && std::fabs(number) <= 9007199254740992.0) {
        out.append(QByteArray::number(qint64(number)));
    } else {
        out.append(QByteArray::number(number, 'g', QLocale::FloatingPointShortest));
    }
}

void appendValue(QByteArray &out, const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Null:
    // Undefined has no JSON form, so it is written as null too.
    case QJsonValue::Undefined:
        out.append("null");
        break;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        break;
    case QJsonValue::Double:
        appendNumber(out, value.toDouble());
        break;
    case QJsonValue::String:
        JsonText::appendString(out, value.toString());
        break;
    case QJsonValue::Array: {
        out.append('[');
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            // A comma goes before every element but the first, so an empty array comes out as [].
            if (i > 0)
                out.append(',');
            appendValue(out, array.at(i));
        }
        out.append(']');
        break;
    }
    case QJsonValue::Object: {
        out.append('{');
        const QJsonObject object = value.toObject();
        bool first = true;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!first)
                out.append(',');
            first = false;
            JsonText::appendString(out, it.key());
            out.append(':');
            appendValue(out, it.value());
        }
        out.append('}');
        break;
    }
    }
}

} // namespace

namespace JsonText {

void appendString(QByteArray &out, QStringView text) {
    // Escaping works on the UTF-8 bytes, so the per-byte rules above apply to the encoded text.
    appendUtf8String(out, text.toUtf8());
}

QByteArray string(QStringView text) {
    QByteArray out;
    appendString(out, text);
    return out;
}

QByteArray optionalString(const std::optional<QString> &text) {
    // An absent text becomes the bare null literal, not a quoted string.
    return text ? string(*text) : QByteArrayLiteral("null");
}

QByteArray stringArray(const QList<std::optional<QString>> &texts) {
    QByteArray out("[");
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out.append(',');
        if (texts[i])
            appendString(out, *texts[i]);
        else
            out.append("null");
    }
    out.append(']');
    return out;
}

QByteArray write(const QJsonValue &value) {
    QByteArray out;
    appendValue(out, value);
    return out;
}

} // namespace JsonText
