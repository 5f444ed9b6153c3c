/*
 * Turns the lines of a streamed messages reply into flat records: Reader::readLine pairs each
 * known "event:" line with a later "data:" line, parseDataLine parses that line's JSON, and decode
 * picks out the fields its event type carries. Lines that give no record are gathered until the
 * next record, and finish decodes them as an error body when the body ends. A payload that fails
 * to decode is printed and dropped, while an "error" event is thrown as an ErrorMessage to the
 * reader's caller.
 */
#include "providers/anthropic/AnthropicChatResponseStreamSequence.h"

#include "core/util/AppError.h"
#include "core/util/DecodingError.h"
#include "core/util/JsonFields.h"
#include "providers/anthropic/AnthropicErrorMessage.h"

#include <QList>

namespace Anthropic {

namespace {

using Stream = ChatResponseStreamSequence;

// Splits at the first separator, at most once; empty pieces are dropped and a dropped piece
// does not use up the split (":event: x" gives "event" and " x").
QList<QString> splitOnce(const QString &line, const QString &separator) {
    QList<QString> pieces;
    qsizetype start = 0;
    // Each turn finds the next separator after `start`; an empty piece before it is skipped and
    // the search goes on, and the first non-empty piece ends the loop.
    for (;;) {
        const qsizetype at = line.indexOf(separator, start);
        if (at < 0)
            break;
        const QString piece = line.mid(start, at - start);
        start = at + separator.size();
        if (!piece.isEmpty()) {
            pieces.append(piece);
            break;
        }
    }
    // Whatever follows the split, or the whole line when no separator is found, becomes the last
    // piece; "a:" gives only "a", and an empty line gives no pieces.
    if (const QString rest = line.mid(start); !rest.isEmpty())
        pieces.append(rest);
    return pieces;
}

// The value of a "field:value" line when the field is exactly `field`, trimmed.
std::optional<QString> fieldValue(const QString &line, QLatin1StringView field) {
    // Exactly two pieces are needed, so "data:" with nothing after it gives none, while "data:
    // a:b" gives "a:b" because only the first colon splits.
    const QList<QString> pieces = splitOnce(line, QStringLiteral(":"));
    if (pieces.size() != 2 || pieces.first() != field)
        return std::nullopt;
    return pieces.last().trimmed();
}

std::optional<Stream::Reduced> decode(const QJsonObject &json, Stream::EventType type) {
    using JsonFields::optionalInt64;
    using JsonFields::optionalString;
    using JsonFields::requiredInt64;
    using JsonFields::requiredObject;
    using JsonFields::requiredString;
    Stream::Reduced record;
    switch (type) {
    case Stream::EventType::messageStart: {
        const QJsonObject message = requiredObject(json, QLatin1String("message"));
        // The id and type are required but unused: a message without them throws DecodingError and
        // so yields no record.
        requiredString(message, QLatin1String("id"));
        requiredString(message, QLatin1String("type"));
        record.role = requiredString(message, QLatin1String("role"));
        const QJsonObject usage = requiredObject(message, QLatin1String("usage"));
        record.inputTokens = optionalInt64(usage, QLatin1String("input_tokens"));
        record.outputTokens = optionalInt64(usage, QLatin1String("output_tokens"));
        return record;
    }
    case Stream::EventType::contentBlockStart: {
        const qint64 index = requiredInt64(json, QLatin1String("index"));
        const QJsonObject block = requiredObject(json, QLatin1String("content_block"));
        const QString blockType = requiredString(block, QLatin1String("type"));
        const auto text = optionalString(block, QLatin1String("text"));
        const auto id = optionalString(block, QLatin1String("id"));
        const auto name = optionalString(block, QLatin1String("name"));
        if (blockType == QLatin1String("text")) {
            record.messageContent = text;
        } else if (blockType == QLatin1String("tool_use")) {
            // A tool_use start keeps id, name and index; a text block without text gives an empty
            // record.
            record.toolCallId = id;
            record.toolCallName = name;
            record.toolCallIndex = index;
        } else {
            // This and every other DecodingError thrown here reach parseDataLine, which prints it
            // and drops the event.
            throw DecodingError(DecodingError::Kind::DataCorrupted,
                                QStringLiteral("Unknown content block type %1").arg(blockType));
        }
        return record;
    }
    case Stream::EventType::contentBlockDelta: {
        const qint64 index = requiredInt64(json, QLatin1String("index"));
        const QJsonObject delta = requiredObject(json, QLatin1String("delta"));
        const QString deltaType = requiredString(delta, QLatin1String("type"));
        const auto text = optionalString(delta, QLatin1String("text"));
        const auto partialJson = optionalString(delta, QLatin1String("partial_json"));
        if (deltaType == QLatin1String("text_delta")) {
            record.messageContent = text;
        } else if (deltaType == QLatin1String("input_json_delta")) {
            // For delta {"type":"input_json_delta","partial_json":"{\"a\""} at index 1 the record
            // holds that partial JSON and index 1 with no id or name; the neutral chunk still
            // carries a tool call because partial JSON is set.
            record.toolCallPartialJson = partialJson;
            record.toolCallIndex = index;
        } else {
            throw DecodingError(DecodingError::Kind::DataCorrupted,
                                QStringLiteral("Unknown delta type %1").arg(deltaType));
        }
        return record;
    }
    case Stream::EventType::messageDelta: {
        const QJsonObject usage = requiredObject(json, QLatin1String("usage"));
        record.inputTokens = optionalInt64(usage, QLatin1String("input_tokens"));
        record.outputTokens = optionalInt64(usage, QLatin1String("output_tokens"));
        return record;
    }
    case Stream::EventType::error:
        // The whole data object is the error body; ErrorMessage is no DecodingError, so it passes
        // parseDataLine's catch and leaves readLine.
        throw ErrorMessage::fromJson(json);
    case Stream::EventType::contentBlockStop:
    case Stream::EventType::messageStop:
        // Stop events carry nothing to keep, and parseDataLine already turns them away before any
        // parse.
        break;
    }
    return std::nullopt;
}

} // namespace

// Each pass runs readLines with a fresh Reader, so a pending type or gathered lines never cross
// from one pass to another.
Stream::ChatResponseStreamSequence(HttpExchange::Request request, Cancellation cancellation)
    : ProviderStreamSequence(&readLines<Reader>, std::move(request), std::move(cancellation)) {}

std::optional<Stream::EventType> Stream::parseEventLine(const QString &line) {
    // The name is trimmed, so "event: message_start" and "event:message_start" both match; an
    // unknown name gives none and the line is handled like any other.
    const std::optional<QString> name = fieldValue(line, QLatin1String("event"));
    if (!name)
        return std::nullopt;
    static const QList<std::pair<QLatin1StringView, EventType>> names{
        {QLatin1String("message_start"), EventType::messageStart},
        {QLatin1String("content_block_start"), EventType::contentBlockStart},
        {QLatin1String("content_block_delta"), EventType::contentBlockDelta},
        {QLatin1String("content_block_stop"), EventType::contentBlockStop},
        {QLatin1String("message_delta"), EventType::messageDelta},
        {QLatin1String("message_stop"), EventType::messageStop},
        {QLatin1String("error"), EventType::error}};
    for (const auto &[text, type] : names) {
        if (*name == text)
            return type;
    }
    return std::nullopt;
}

std::optional<Stream::Reduced> Stream::parseDataLine(const QString &line, EventType type) {
    const std::optional<QString> data = fieldValue(line, QLatin1String("data"));
    // Stop events give none even with a data line, which leaves the pending type set and the line
    // to be gathered.
    if (!data || type == EventType::contentBlockStop || type == EventType::messageStop)
        return std::nullopt;
    try {
        return decode(JsonFields::parseObject(data->toUtf8()), type);
    } catch (const DecodingError &error) {
        // A decoding failure drops only this event; the stream goes on with the lines after it.
        HttpExchange::printLine(error.localizedDescription());
        return std::nullopt;
    }
}

std::optional<Stream::Reduced> Stream::Reader::readLine(const QByteArray &bytes) {
    const QString line = QString::fromUtf8(bytes);
    if (const auto type = parseEventLine(line)) {
        // A new event line replaces any pending one whose data never decoded.
        m_pendingType = type;
        m_sawEvent = true;
        return std::nullopt;
    }
    // With no pending event, data lines are not parsed at all and only gathered.
    if (m_pendingType) {
        if (auto record = parseDataLine(line, *m_pendingType)) {
            // Clearing the gathered lines here keeps finish from seeing text that came before a
            // good record.
            m_pendingType.reset();
            m_buffer.clear();
            return record;
        }
    }
    // A line that gives no record: kept, for an error body that comes instead of events.
    const QList<QString> pieces = splitOnce(line, QStringLiteral("LINE:"));
    if (!pieces.isEmpty())
        m_buffer += pieces.last();
    return std::nullopt;
}

void Stream::Reader::finish() {
    const QByteArray gathered = m_buffer.toUtf8();
    m_buffer.clear();
    m_pendingType.reset();
    // Because any JSON object decodes as an ErrorMessage, gathered text that parses as one object
    // is thrown; anything else lets the stream end normally.
    if (auto error = ErrorMessage::tryDecode(gathered))
        throw *error;
}

} // namespace Anthropic
