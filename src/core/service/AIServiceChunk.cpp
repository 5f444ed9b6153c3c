/*
 * Converts streamed reply chunks and their partial tool calls to and from JSON objects, using the
 * same key names in both directions. On writing, optional fields that are absent are left out; on
 * reading, each field goes through a JsonFields helper, so a missing key gives an absent field.
 * Role and error are delegated to their own codecs (AIService::toJson/roleFromJson and
 * ErrorMessage).
 */
#include "core/service/AIServiceChunk.h"

#include "core/util/JsonFields.h"

namespace AIService {

QJsonObject NewChatResponseChunk::ToolCall::toJson() const {
    QJsonObject json;
    // "index" is the tool call's position in the stream; partial argument text is carried as one
    // string per chunk.
    JsonFields::insertIfPresent(json, QLatin1String("id"), id);
    JsonFields::insertIfPresent(json, QLatin1String("index"), index);
    JsonFields::insertIfPresent(json, QLatin1String("name"), name);
    JsonFields::insertIfPresent(json, QLatin1String("partialArguments"), partialArguments);
    return json;
}

NewChatResponseChunk::ToolCall NewChatResponseChunk::ToolCall::fromJson(const QJsonObject &json) {
    return ToolCall{JsonFields::optionalString(json, QLatin1String("id")),
                    JsonFields::optionalInt64(json, QLatin1String("index")),
                    JsonFields::optionalString(json, QLatin1String("name")),
                    JsonFields::optionalString(json, QLatin1String("partialArguments"))};
}

QJsonObject NewChatResponseChunk::toJson() const {
    QJsonObject json;
    // The role is written through the role codec rather than as a raw string, and fromJson reads
    // it back through roleFromJson.
    if (role)
        json.insert(QLatin1String("role"), AIService::toJson(*role));
    JsonFields::insertIfPresent(json, QLatin1String("messageContent"), messageContent);
    if (toolCall)
        json.insert(QLatin1String("toolCall"), toolCall->toJson());
    JsonFields::insertIfPresent(json, QLatin1String("inputTokens"), inputTokens);
    JsonFields::insertIfPresent(json, QLatin1String("outputTokens"), outputTokens);
    if (error)
        json.insert(QLatin1String("error"), error->toJson());
    return json;
}

NewChatResponseChunk NewChatResponseChunk::fromJson(const QJsonObject &json) {
    NewChatResponseChunk chunk;
    // Only a missing or null "role" leaves the role absent; any other value is handed to
    // roleFromJson.
    const QJsonValue role = json.value(QLatin1String("role"));
    if (!role.isUndefined() && !role.isNull())
        chunk.role = roleFromJson(role);
    chunk.messageContent = JsonFields::optionalString(json, QLatin1String("messageContent"));
    // The tool call and the error are decoded only when the helper yields an object for their key;
    // otherwise they stay absent.
    if (const auto call = JsonFields::optionalObject(json, QLatin1String("toolCall")))
        chunk.toolCall = ToolCall::fromJson(*call);
    chunk.inputTokens = JsonFields::optionalInt64(json, QLatin1String("inputTokens"));
    chunk.outputTokens = JsonFields::optionalInt64(json, QLatin1String("outputTokens"));
    if (const auto error = JsonFields::optionalObject(json, QLatin1String("error")))
        chunk.error = ErrorMessage::fromJson(*error);
    return chunk;
}

} // namespace AIService
