#include "providers/openai/OpenAIChatResponseStreamSequence.h"

#include "core/service/HttpExchangeJson.h"
#include "core/util/DecodingError.h"
#include "core/util/JsonFields.h"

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
    for (qsizetype at; (at = text.indexOf(separator, start)) >= 0;) {
        const bool piece = at > start;
        if (piece)
            pieces.append(text.sliced(start, at - start));
        start = at + separator.size();
        if (piece)
            break;
    }
    if (start < text.size())
        pieces.append(text.sliced(start));
    return pieces;
}

Chunk::ToolCall toolCallFromJson(const QJsonValue &value) {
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
    const QJsonObject delta = camelCaseKeys(requiredObject(choice, "delta"_L1));
    Chunk::Choice result{
        {optionalString(delta, "role"_L1), optionalString(delta, "content"_L1), std::nullopt}};
    if (const auto calls = optionalArray(delta, "toolCalls"_L1))
        result.delta.toolCalls = toList<Chunk::ToolCall>(*calls, toolCallFromJson);
    return result;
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
    const QList<QByteArrayView> pieces = splitOnce(line, ":");
    if (pieces.size() != 2 || pieces.first() != "data")
        return std::nullopt;
    const QByteArray value = pieces.last().toByteArray().trimmed();
    if (value == "[DONE]")
        return std::nullopt;
    try {
        return Chunk::fromJson(parseObject(value)).reduced();
    } catch (const DecodingError &error) {
        HttpExchange::printLine(error.localizedDescription());
    }
    if (auto errorBody = ErrorMessage::tryDecode(value))
        throw *errorBody;
    return std::nullopt;
}

std::optional<ChatResponseStreamSequence::Reduced>
ChatResponseStreamSequence::Reader::readLine(const QByteArray &line) {
    if (std::optional<Reduced> reduced = parseLine(line)) {
        m_errorText.clear();
        return reduced;
    }
    const QList<QByteArrayView> pieces = splitOnce(line, "LINE:");
    if (!pieces.isEmpty())
        m_errorText += pieces.last();
    return std::nullopt;
}

void ChatResponseStreamSequence::Reader::finish() {
    if (auto errorBody = ErrorMessage::tryDecode(m_errorText))
        throw *errorBody;
}

} // namespace OpenAI
