#pragma once

#include "core/service/AIServiceErrorMessage.h"
#include "core/service/AIServiceRole.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace AIService {

// One piece of a streamed reply; every field is optional and a chunk with none changes nothing.
// Token counts are cumulative: a later count replaces an earlier one.
struct NewChatResponseChunk {
    // A piece of one tool call. Pieces of one call share `index`; the opening piece carries `id`
    // and `name`, later pieces the next stretch of the argument text.
    struct ToolCall {
        std::optional<QString> id;
        std::optional<qint64> index;
        std::optional<QString> name;
        std::optional<QString> partialArguments;

        QJsonObject toJson() const;
        static ToolCall fromJson(const QJsonObject &json);
    };

    std::optional<Role> role;
    std::optional<QString> messageContent;
    std::optional<ToolCall> toolCall;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
    std::optional<ErrorMessage> error;

    // Keys are the field names; absent fields left out, every key may be missing when reading.
    QJsonObject toJson() const;
    static NewChatResponseChunk fromJson(const QJsonObject &json);
};

// The per-request options a chat service is made with and keeps unchanged.
struct Config {
    bool visionPreserveInContext = false;
    std::optional<float> temperature;
    std::optional<float> presencePenalty;
};

} // namespace AIService
