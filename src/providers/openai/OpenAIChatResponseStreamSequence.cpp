/*
 * Turns the lines of a streamed chat-completions body into flattened chunks. Each line goes
 * through Reader::readLine, where parseLine takes the value of a "data" line. It tries the
 * in-place FastChunkReader first and falls back to the full JSON decoding of Chunk when the fast
 * reader declines. reduced() then keeps the first choice, its first tool call and the usage
 * counts. Lines that yield no chunk are collected, and finish() tries that text as the provider's
 * error body once the body has ended.
 */
#include "providers/openai/OpenAIChatResponseStreamSequence.h"

#include "core/service/HttpExchangeJson.h"
#include "core/util/DecodingError.h"
#include "core/util/JsonFields.h"
#include "core/util/JsonScanner.h"

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;
using namespace JsonFields;
using HttpExchangeJson::camelCaseKeys;

namespace OpenAI {

namespace {

using Chunk = ChatResponseStreamSequence::Chunk;

// Splits at the first separator that has text before it, dropping empty pieces; an empty piece
// does not use up the one split. So ":data:x" gives "data" and "x", "data:" only "data".
QList<QByteArrayView> splitOnce(QByteArrayView text, QByteArrayView separator) {
    QList<QByteArrayView> pieces;
    qsizetype start = 0;
    // An empty piece moves past its separator and the search goes on; the first non-empty piece
    // ends the loop. Example: "LINE:LINE:abc" finds empty pieces at 0 and 5, then no more
    // separators, and gives only "abc".
    for (qsizetype at; (at = text.indexOf(separator, start)) >= 0;) {
        const bool piece = at > start;
        if (piece)
            pieces.append(text.sliced(start, at - start));
        start = at + separator.size();
        if (piece)
            break;
    }
    // The remainder is kept only when it is non-empty, so a line that is just a separator gives no
    // pieces.
    if (start < text.size())
        pieces.append(text.sliced(start));
    return pieces;
}

Chunk::ToolCall toolCallFromJson(const QJsonValue &value) {
    // Every field of a streamed tool call is optional, and a function object may carry only its
    // arguments or only a name.
    const QJsonObject json = camelCaseKeys(toObject(value, u"a tool call"_s));
    Chunk::ToolCall call{optionalInt64(json, "index"_L1), optionalString(json, "type"_L1),
                         optionalString(json, "id"_L1), std::nullopt};
    if (const auto function = optionalObject(json, "function"_L1)) {
        const QJsonObject f = camelCaseKeys(*function);
        call.function = Chunk::ToolCallFunction{optionalString(f, "arguments"_L1),
                                                optionalString(f, "name"_L1)};
    }
    return call;
}

Chunk::Choice choiceFromJson(const QJsonValue &value) {
    const QJsonObject choice = camelCaseKeys(toObject(value, u"a choice"_s));
    // Every choice must have a delta object, the same rule the fast reader enforces with its
    // required bit. The role is kept as any string.
    const QJsonObject delta = camelCaseKeys(requiredObject(choice, "delta"_L1));
    Chunk::Choice result{
        {optionalString(delta, "role"_L1), optionalString(delta, "content"_L1), std::nullopt}};
    if (const auto calls = optionalArray(delta, "toolCalls"_L1))
        result.delta.toolCalls = toList<Chunk::ToolCall>(*calls, toolCallFromJson);
    return result;
}

// The in-place reading of a data line's chunk: the wire's snake_case keys read directly, the
// rest skipped, no document built. It answers only when it reads the chunk exactly as the
// record decoding would (same values, same refusals); anything else (a key the key conversion
// could confuse, a repeated key, a wrong type, text the scanner is unsure of) gives nothing,
// and the full decoding decides.
class FastChunkReader final {
public:
    explicit FastChunkReader(QByteArrayView text)
        : m_scanner(text) {}

    std::optional<Chunk> read() {
        // The root must hold "choices" exactly once (required bit 1). "usage" may appear once, and
        // null leaves it absent. Any other key is skipped.
        Chunk chunk;
        if (!object(
                [&](QByteArrayView key, Seen &seen) {
                    if (key == "choices")
                        return seen.first(1) && choices(chunk.choices);
                    if (key == "usage") {
                        if (!seen.first(2))
                            return false;
                        if (m_scanner.peek() == JsonScanner::Kind::null)
                            return m_scanner.readNull();
                        return usage(chunk.usage.emplace());
                    }
                    return m_scanner.skipValue();
                },
                1))
            return std::nullopt;
        // Text after the object means the value is not a single object, so the full decoding
        // decides.
        if (!m_scanner.atEnd())
            return std::nullopt;
        return chunk;
    }

private:
    struct Seen {
        unsigned bits = 0;
        bool first(unsigned bit) {
            if (bits & bit)
                return false;
            bits |= bit;
            return true;
        }
    };

    // Keys that the conversion to camel case maps one to one: ASCII only (it changes the case
    // of other letters by Unicode rules, so "prompt_to\u212Aens" becomes "promptTokens"), no
    // capitals, no empty words.
    static bool plainKey(QByteArrayView key) {
        for (qsizetype i = 0; i < key.size(); ++i) {
            const char c = key[i];
            // Example: "tool__calls", "toolCalls" and any key with a non-ASCII byte are all
            // refused, so chunks holding them go to the full decoding.
            if ((c & 0x80) || (c >= 'A' && c <= 'Z') ||
                (c == '_' && i + 1 < key.size() && key[i + 1] == '_'))
                return false;
        }
        return true;
    }

    // Reads an object whose members `member` handles; `required` bits must all have been seen.
    template<typename Member> bool object(Member member, unsigned required = 0) {
        if (!m_scanner.consume('{'))
            return false;
        bool first = true;
        QByteArrayView key;
        Seen seen;
        while (m_scanner.nextMember(first, key)) {
            // A key that is not plain, or one its handler cannot read, aborts the whole object.
            // Each handler consumes its value itself, and unknown values are skipped.
            if (!plainKey(key) || !member(key, seen))
                return false;
        }
        // Example: a choice object without "delta" ends with bits 0 against required 1, so it is
        // declined, just as requiredObject would refuse it.
        return !m_scanner.failed() && (seen.bits & required) == required;
    }

    template<typename Element> bool array(Element element) {
        if (!m_scanner.consume('['))
            return false;
        bool first = true;
        while (m_scanner.nextElement(first)) {
            if (!element())
                return false;
        }
        return !m_scanner.failed();
    }

    // A missing or null optional value stays absent.
    bool optionalString(Seen &seen, unsigned bit, std::optional<QString> &out) {
        // A repeated key is refused before its value is read. The value must then be null or a
        // string; a number or any other kind makes the reader decline.
        if (!seen.first(bit))
            return false;
        if (m_scanner.peek() == JsonScanner::Kind::null)
            return m_scanner.readNull();
        return m_scanner.readString(out.emplace());
    }

    bool optionalInt64(Seen &seen, unsigned bit, std::optional<qint64> &out) {
        if (!seen.first(bit))
            return false;
        if (m_scanner.peek() == JsonScanner::Kind::null)
            return m_scanner.readNull();
        return m_scanner.readInt64(out.emplace());
    }

    bool choices(QList<Chunk::Choice> &out) {
        return array([&] {
            // The choice is appended before its object is read. A failure part way through still
            // makes read() return nothing, so the partly filled entry is never used.
            Chunk::Choice &choice = out.emplace_back();
            return object(
                [&](QByteArrayView key, Seen &seen) {
                    if (key == "delta")
                        return seen.first(1) && delta(choice.delta);
                    return m_scanner.skipValue();
                },
                1);
        });
    }

    bool delta(Chunk::Delta &out) {
        return object([&](QByteArrayView key, Seen &seen) {
            if (key == "role")
                return optionalString(seen, 1, out.role);
            if (key == "content")
                return optionalString(seen, 2, out.content);
            // tool_calls takes bit 4, after role (1) and content (2). Null leaves toolCalls
            // absent, while [] gives an empty list that reduced() treats as having no tool call.
            if (key == "tool_calls") {
                if (!seen.first(4))
                    return false;
                if (m_scanner.peek() == JsonScanner::Kind::null)
                    return m_scanner.readNull();
                QList<Chunk::ToolCall> &calls = out.toolCalls.emplace();
                return array([&] { return toolCall(calls.emplace_back()); });
            }
            return m_scanner.skipValue();
        });
    }

    bool toolCall(Chunk::ToolCall &out) {
        return object([&](QByteArrayView key, Seen &seen) {
            if (key == "index")
                return optionalInt64(seen, 1, out.index);
            if (key == "type")
                return optionalString(seen, 2, out.type);
            if (key == "id")
                return optionalString(seen, 4, out.id);
            if (key == "function") {
                if (!seen.first(8))
                    return false;
                if (m_scanner.peek() == JsonScanner::Kind::null)
                    return m_scanner.readNull();
                Chunk::ToolCallFunction &function = out.function.emplace();
                // The function object gets its own Seen, so its "name" and "arguments" bits do not
                // clash with the outer ones.
                return object([&](QByteArrayView name, Seen &inner) {
                    if (name == "arguments")
                        return optionalString(inner, 1, function.arguments);
                    if (name == "name")
                        return optionalString(inner, 2, function.name);
                    return m_scanner.skipValue();
                });
            }
            return m_scanner.skipValue();
        });
    }

    bool usage(Usage &out) {
        return object([&](QByteArrayView key, Seen &seen) {
            // Only the three counts are read, each at most once; any other usage key is skipped.
            if (key == "total_tokens")
                return optionalInt64(seen, 1, out.totalTokens);
            if (key == "completion_tokens")
                return optionalInt64(seen, 2, out.completionTokens);
            if (key == "prompt_tokens")
                return optionalInt64(seen, 4, out.promptTokens);
            return m_scanner.skipValue();
        });
    }

    JsonScanner m_scanner;
};

// The value of a "data" line: the field before the first ":" (leading ":" skipped) must be
// exactly "data" and the rest non-empty; the value comes trimmed.
std::optional<QByteArrayView> dataValue(QByteArrayView line) {
    qsizetype start = 0;
    while (start < line.size() && line[start] == ':')
        ++start;
    const qsizetype colon = line.indexOf(':', start);
    // Example: in "data: {"a":1}" the colon is at 4, so the field is "data" and the trimmed value
    // is {"a":1}. Leading colons are skipped first, so "::data: x" gives "x". "data:" ends at its
    // colon and "event: x" names another field, so both give nothing.
    if (colon < 0 || line.sliced(start, colon - start) != "data" || colon + 1 == line.size())
        return std::nullopt;
    return line.sliced(colon + 1).trimmed();
}

} // namespace

Chunk Chunk::fromJson(const QJsonObject &wire) {
    const QJsonObject json = camelCaseKeys(wire);
    Chunk chunk;
    chunk.choices = toList<Choice>(requiredArray(json, "choices"_L1), choiceFromJson);
    if (const auto usage = optionalObject(json, "usage"_L1))
        chunk.usage = Usage::fromJson(*usage);
    return chunk;
}

ChatResponseStreamSequence::Reduced Chunk::reduced() const {
    Reduced r;
    // Only the first choice and its first tool call reach the neutral chunk. An empty tool-call
    // list leaves every tool field unset.
    if (!choices.isEmpty()) {
        const Delta &delta = choices.first().delta;
        r.role = delta.role;
        r.messageContent = delta.content;
        if (delta.toolCalls && !delta.toolCalls->isEmpty()) {
            const ToolCall &call = delta.toolCalls->first();
            r.toolCallId = call.id;
            r.toolCallIndex = call.index;
            if (call.function) {
                r.toolCallName = call.function->name;
                r.toolCallPartialJson = call.function->arguments;
            }
        }
    }
    if (usage) {
        r.inputTokens = usage->promptTokens;
        r.outputTokens = usage->completionTokens;
    }
    return r;
}

ChatResponseStreamSequence::ChatResponseStreamSequence(HttpExchange::Request request,
                                                       Cancellation cancellation)
    : ProviderStreamSequence(&readLines<Reader>, std::move(request), std::move(cancellation)) {}

std::optional<ChatResponseStreamSequence::Reduced>
ChatResponseStreamSequence::parseLine(const QByteArray &line) {
    const std::optional<QByteArrayView> data = dataValue(line);
    // A non-data line and the "[DONE]" marker both give nothing here, which leaves them for the
    // Reader to collect.
    if (!data || *data == "[DONE]")
        return std::nullopt;
    // The fast path reads the chunk without building a JSON document. When it declines, the value
    // is decoded in full.
    if (const std::optional<Chunk> chunk = FastChunkReader(*data).read())
        return chunk->reduced();
    const QByteArray value = data->toByteArray();
    try {
        return Chunk::fromJson(parseObject(value)).reduced();
    } catch (const DecodingError &error) {
        // A decoding failure is printed, not rethrown. The same value is then tried as an error
        // body, which is thrown if it decodes.
        HttpExchange::printLine(error.localizedDescription());
    }
    if (auto errorBody = ErrorMessage::tryDecode(value))
        throw *errorBody;
    return std::nullopt;
}

std::optional<ChatResponseStreamSequence::Reduced>
ChatResponseStreamSequence::Reader::readLine(const QByteArray &line) {
    // m_sawEvent is set for every data line, including "[DONE]" and values that fail to decode.
    if (dataValue(line))
        m_sawEvent = true;
    if (std::optional<Reduced> reduced = parseLine(line)) {
        // Example: ":keep-alive", then a chunk, then "{" and "\"error\":{...}}" leave only the
        // last two lines collected.
        m_errorText.clear();
        return reduced;
    }
    // Lines are joined with nothing between them, and only the last piece from splitOnce is kept.
    // Example: "xLINE:{" adds "{", and a line without "LINE:" is added whole.
    const QList<QByteArrayView> pieces = splitOnce(line, "LINE:");
    if (!pieces.isEmpty())
        m_errorText += pieces.last();
    return std::nullopt;
}

void ChatResponseStreamSequence::Reader::finish() {
    // Collected text that is not an error body is dropped without a word, so a body of unusable
    // lines ends with no error.
    if (auto errorBody = ErrorMessage::tryDecode(m_errorText))
        throw *errorBody;
}

} // namespace OpenAI
