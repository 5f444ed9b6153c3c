#pragma once

#include "core/service/AIServiceRole.h"
#include "core/service/AIServiceTool.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace AIService {

// One message of a conversation as it goes to a model, oldest first in a list. Provider-neutral:
// every chat service translates it into its own wire form.
struct Message {
    // One file or image sent with a message. An image carries its JPEG bytes in `data`; a file
    // carries `filename` and `fileContent`.
    struct Attachment {
        enum class AttachmentType { file, image };

        AttachmentType type = AttachmentType::file;
        std::optional<QByteArray> data;
        std::optional<QString> filename;
        std::optional<QString> fileContent;

        // Keys "type", "data" (base64), "filename", "fileContent"; absent fields left out.
        QJsonObject toJson() const;
        // Throws DecodingError; "type" is required.
        static Attachment fromJson(const QJsonObject &json);
    };

    std::optional<QString> id;
    Role role = Role::user;
    std::optional<QString> content;
    std::optional<QList<ToolCall>> toolCalls;
    std::optional<QString> toolCallID;
    QList<Attachment> attachments;

    // Keys "id", "role", "content", "toolCalls", "toolCallID", "attachments"; absent optionals
    // left out, "attachments" always written (also when empty).
    QJsonObject toJson() const;
    // Throws DecodingError; "role" and "attachments" are required.
    static Message fromJson(const QJsonObject &json);
};

QString rawValue(Message::Attachment::AttachmentType type);
std::optional<Message::Attachment::AttachmentType> attachmentTypeFromRawValue(const QString &text);

} // namespace AIService
