#pragma once

#include "core/service/AIServiceMessage.h"
#include "core/service/AIServiceRole.h"
#include "core/service/AIServiceTool.h"
#include "core/service/HttpExchangeJson.h"
#include "core/util/FloatJson.h"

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

// The fields every chat-completions body has, over the form its messages take: Groq speaks this
// wire format too, with plain-text message content.
template<typename MessageT> struct ChatCompletionsRequest {
    QString model;
    QList<MessageT> messages;
    std::optional<QList<AIService::Tool>> tools; // an empty list is sent as []
    bool stream = false;
    std::optional<qint64> maxTokens;
    std::optional<float> temperature;

    QJsonObject toJson() const { return HttpExchangeJson::snakeCaseKeys(fields()); }

    // The fields above under their camelCase names, for a body that adds its own.
    QJsonObject fields() const {
        QJsonObject json{{QStringLiteral("model"), model},
                         {QStringLiteral("messages"), HttpExchangeJson::toJsonArray(messages)},
                         {QStringLiteral("stream"), stream}};
        if (tools)
            json.insert(QStringLiteral("tools"), HttpExchangeJson::toJsonArray(*tools));
        if (maxTokens)
            json.insert(QStringLiteral("maxTokens"), *maxTokens);
        if (temperature)
            json.insert(QStringLiteral("temperature"), FloatJson::toJson(*temperature));
        return json;
    }
};

// OpenAI's own body adds the usage report of a stream and the presence penalty.
struct ChatRequest : ChatCompletionsRequest<Message> {
    std::optional<StreamOptions> streamOptions;
    std::optional<float> presencePenalty;

    QJsonObject toJson() const;
};

} // namespace OpenAI
