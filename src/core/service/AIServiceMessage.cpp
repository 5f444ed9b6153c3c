/*
 * Encodes and decodes conversation messages and their attachments as JSON objects. Message::toJson
 * writes each tool call and attachment through its own toJson, and Message::fromJson reads them
 * back through the matching fromJson. An error thrown while decoding a nested object propagates
 * out of Message::fromJson. The attachment type travels as its raw text, "image" or "file", mapped
 * by rawValue and attachmentTypeFromRawValue.
 */
#include "core/service/AIServiceMessage.h"

#include "core/util/DecodingError.h"
#include "core/util/JsonFields.h"

#include <QJsonArray>

namespace AIService {

using AttachmentType = Message::Attachment::AttachmentType;

// Only image is tested; every other value, which with two enumerators is file, maps to "file".
QString rawValue(AttachmentType type) {
    return type == AttachmentType::image ? QStringLiteral("image") : QStringLiteral("file");
}

// Inverts rawValue by trying each type in turn with an exact, case-sensitive comparison. For
// example, "image" gives image, but "Image" gives none.
std::optional<AttachmentType> attachmentTypeFromRawValue(const QString &text) {
    for (AttachmentType type : {AttachmentType::file, AttachmentType::image}) {
        if (rawValue(type) == text)
            return type;
    }
    return std::nullopt;
}

QJsonObject Message::Attachment::toJson() const {
    QJsonObject json{{QLatin1String("type"), rawValue(type)}};
    // JSON has no binary type, so the bytes are written as base64 text under "data".
    if (data)
        json.insert(QLatin1String("data"), QString::fromLatin1(data->toBase64()));
    JsonFields::insertIfPresent(json, QLatin1String("filename"), filename);
    JsonFields::insertIfPresent(json, QLatin1String("fileContent"), fileContent);
    return json;
}

Message::Attachment Message::Attachment::fromJson(const QJsonObject &json) {
    const QString typeText = JsonFields::requiredString(json, QLatin1String("type"));
    const auto attachmentType = attachmentTypeFromRawValue(typeText);
    // An unknown type text is rejected rather than defaulting to file, so corrupted data is never
    // decoded as a file attachment.
    if (!attachmentType)
        throw DecodingError(DecodingError::Kind::DataCorrupted,
                            QStringLiteral("Cannot initialize AttachmentType from invalid String "
                                           "value %1")
                                .arg(typeText));
    Attachment attachment;
    attachment.type = *attachmentType;
    attachment.data = JsonFields::optionalBytes(json, QLatin1String("data"));
    attachment.filename = JsonFields::optionalString(json, QLatin1String("filename"));
    attachment.fileContent = JsonFields::optionalString(json, QLatin1String("fileContent"));
    return attachment;
}

QJsonObject Message::toJson() const {
    QJsonObject json;
    JsonFields::insertIfPresent(json, QLatin1String("id"), id);
    // role is always written because roleFromJson rejects a message without it.
    json.insert(QLatin1String("role"), AIService::toJson(role));
    JsonFields::insertIfPresent(json, QLatin1String("content"), content);
    if (toolCalls) {
        QJsonArray calls;
        for (const ToolCall &call : *toolCalls)
            calls.append(call.toJson());
        json.insert(QLatin1String("toolCalls"), calls);
    }
    JsonFields::insertIfPresent(json, QLatin1String("toolCallID"), toolCallID);
    // attachments is written even when empty, because fromJson reads it with requiredArray.
    QJsonArray attachmentArray;
    for (const Attachment &attachment : attachments)
        attachmentArray.append(attachment.toJson());
    json.insert(QLatin1String("attachments"), attachmentArray);
    return json;
}

Message Message::fromJson(const QJsonObject &json) {
    Message message;
    message.id = JsonFields::optionalString(json, QLatin1String("id"));
    // This throws when "role" is missing, null, or not one of the four role texts.
    message.role = roleFromJson(json.value(QLatin1String("role")));
    message.content = JsonFields::optionalString(json, QLatin1String("content"));
    // toolCalls stays nullopt when the key is absent, which keeps "no tool calls" distinct from an
    // empty list.
    if (const auto calls = JsonFields::optionalArray(json, QLatin1String("toolCalls"))) {
        message.toolCalls = QList<ToolCall>();
        for (const QJsonValue &call : *calls)
            message.toolCalls->append(
                ToolCall::fromJson(JsonFields::toObject(call, QStringLiteral("toolCalls"))));
    }
    message.toolCallID = JsonFields::optionalString(json, QLatin1String("toolCallID"));
    // Unlike toolCalls, a missing "attachments" key is an error here.
    for (const QJsonValue &attachment :
         JsonFields::requiredArray(json, QLatin1String("attachments")))
        message.attachments.append(
            Attachment::fromJson(JsonFields::toObject(attachment, QStringLiteral("attachments"))));
    return message;
}

} // namespace AIService
