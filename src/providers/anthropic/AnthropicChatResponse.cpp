/*
 * Parses one whole messages reply into a ChatResponse, then turns it into the neutral reply with
 * makeResponseChunk. decode throws DecodingError for an error body, for a block type other than
 * text or tool_use, and for a role roleFromJson rejects. Each tool-use input is kept as indented
 * JSON text, the form the tool layer reads arguments in. makeResponseChunk joins the text blocks
 * and turns each tool-use block that has an id and a name into a tool call.
 */
#include "providers/anthropic/AnthropicChatResponse.h"

#include "core/util/DecodingError.h"
#include "core/util/JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace Anthropic {

namespace {

using Item = ChatResponse::ContentItem;

Item::ContentItemType itemType(const QString &text) {
    if (text == QLatin1String("text"))
        return Item::ContentItemType::text;
    if (text == QLatin1String("tool_use"))
        return Item::ContentItemType::toolUse;
    // Any other block type fails the whole decode, not just its own block.
    throw DecodingError(DecodingError::Kind::DataCorrupted,
                        QStringLiteral("Cannot initialize ContentItemType from invalid String "
                                       "value %1")
                            .arg(text));
}

Item decodeItem(const QJsonObject &json) {
    Item item;
    // A block without "type" keeps no type, so makeResponseChunk skips it.
    if (const auto type = JsonFields::optionalString(json, QLatin1String("type")))
        item.type = itemType(*type);
    item.text = JsonFields::optionalString(json, QLatin1String("text"));
    item.id = JsonFields::optionalString(json, QLatin1String("id"));
    item.name = JsonFields::optionalString(json, QLatin1String("name"));
    return item;
}

// A block's input as the tool layer reads arguments: JSON text of the same value. Only objects
// and arrays make a JSON document; any other value gives the empty text.
QString prettyInput(const QJsonValue &input) {
    if (input.isObject())
        return QString::fromUtf8(QJsonDocument(input.toObject()).toJson(QJsonDocument::Indented));
    if (input.isArray())
        return QString::fromUtf8(QJsonDocument(input.toArray()).toJson(QJsonDocument::Indented));
    return QString();
}

} // namespace

ChatResponse ChatResponse::decode(const QByteArray &bytes) {
    const QJsonObject json = JsonFields::parseObject(bytes);
    // This check comes first because every other field is optional: without it an error body would
    // decode as an empty reply.
    if (json.value(QLatin1String("error")).isObject())
        throw DecodingError(DecodingError::Kind::DataCorrupted,
                            QStringLiteral("The reply is an error body."));
    ChatResponse response;
    response.id = JsonFields::optionalString(json, QLatin1String("id"));
    response.type = JsonFields::optionalString(json, QLatin1String("type"));
    const QJsonValue role = json.value(QLatin1String("role"));
    // A null role counts as absent, and makeResponseChunk then takes assistant.
    if (!role.isUndefined() && !role.isNull())
        response.role = AIService::roleFromJson(role);
    if (const auto content = JsonFields::optionalArray(json, QLatin1String("content"))) {
        response.content = QList<Item>();
        for (const QJsonValue &value : *content) {
            const QJsonObject block = JsonFields::toObject(value, QStringLiteral("content"));
            Item item = decodeItem(block);
            // The typed list and the array are the same JSON array: position i is one block.
            if (block.contains(QLatin1String("input")))
                item.input = prettyInput(block.value(QLatin1String("input")));
            response.content->append(item);
        }
    }
    if (const auto usage = JsonFields::optionalObject(json, QLatin1String("usage"))) {
        response.usage = Usage{JsonFields::optionalInt64(*usage, QLatin1String("input_tokens")),
                               JsonFields::optionalInt64(*usage, QLatin1String("output_tokens"))};
    }
    return response;
}

AIService::ChatResponse ChatResponse::makeResponseChunk() const {
    AIService::Message message;
    message.role = role.value_or(AIService::Role::assistant);
    QList<AIService::ToolCall> toolCalls;
    if (content) {
        QStringList texts;
        for (const Item &item : *content) {
            if (item.type == Item::ContentItemType::text && item.text)
                texts.append(*item.text);
            // A tool-use block lacking an id or a name is dropped. The call's second field is left
            // empty.
            if (item.type == Item::ContentItemType::toolUse && item.id && item.name)
                toolCalls.append({*item.id, std::nullopt, {*item.name, item.input}});
        }
        // Text blocks "a" and "b" give "a\n\nb". A present but empty content array gives the empty
        // text rather than no content.
        message.content = texts.join(QStringLiteral("\n\n"));
    }
    // The list is set even when it is empty, so the message always carries tool calls, possibly
    // none.
    message.toolCalls = toolCalls;

    AIService::ChatResponse response;
    response.message = message;
    // Counts are copied only when "usage" was present, and each count can still be absent on its
    // own.
    if (usage) {
        response.inputTokens = usage->inputTokens;
        response.outputTokens = usage->outputTokens;
    }
    return response;
}

} // namespace Anthropic
