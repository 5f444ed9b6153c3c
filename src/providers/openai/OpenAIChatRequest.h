#pragma once

#include "core/service/AIServiceMessage.h"
#include "core/service/AIServiceRole.h"
#include "core/service/AIServiceTool.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The body of an OpenAI chat-completions request. Each record writes its field names; the
// snake_case conversion of those names happens per record (see HttpExchangeJson), so the keys of
// the tools' property maps reach the provider unchanged.
namespace OpenAI {

struct StreamOptions {
    bool includeUsage = true;

    QJsonObject toJson() const;
};

struct Message {
    struct ImageUrl {
        enum class ImageDetail { low, high, auto_ }; // auto_: wire value "auto"

        std::optional<QString> url;
        std::optional<ImageDetail> detail;

        QJsonObject toJson() const;
    };

    struct Content {
        enum class ContentType { text, imageUrl }; // wire values "text", "image_url"

        std::optional<ContentType> type;
        std::optional<QString> text;
        std::optional<ImageUrl> imageUrl;

        QJsonObject toJson() const;
    };

    std::optional<AIService::Role> role;
    std::optional<QList<Content>> content;
    std::optional<QList<AIService::ToolCall>> toolCalls;
    std::optional<QString> toolCallID;

    // The message text first, then every image, then every file, whatever the order of the
    // attachments; tool calls only on assistant messages.
    static Message makeMessages(const AIService::Message &message);

    QJsonObject toJson() const;
};

QString rawValue(Message::ImageUrl::ImageDetail detail);
QString rawValue(Message::Content::ContentType type);

struct ChatRequest {
    QString model;
    QList<Message> messages;
    std::optional<QList<AIService::Tool>> tools;
    bool stream = false;
    std::optional<qint64> maxTokens;
    std::optional<StreamOptions> streamOptions;
    std::optional<float> temperature;
    std::optional<float> presencePenalty;

    QJsonObject toJson() const;
};

} // namespace OpenAI
