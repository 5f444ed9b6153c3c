#pragma once

#include "core/service/AIServiceMessage.h"
#include "core/service/AIServiceTool.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace Anthropic {

// The body of one messages request. Optional fields are left out of the JSON when absent; the
// keys of maps (property names, argument names, image source keys) go out as they are held.
struct ChatRequest {
    struct Message {
        // One content block; which fields it fills depends on its type: "text", "image",
        // "tool_use" or "tool_result".
        struct Content {
            QString type;
            std::optional<QString> text;
            std::optional<QString> toolUseId;
            std::optional<QString> content;
            std::optional<QString> id;
            std::optional<QString> name;
            std::optional<QJsonObject> input;
            std::optional<QMap<QString, QString>> source;

            QJsonObject toJson() const;
        };

        std::optional<QString> role;
        QList<Content> content;

        // The request message of a user, assistant or tool message (a tool result is a user
        // message holding one tool_result block).
        static Message fromServiceMessage(const AIService::Message &message);
        // One tool_use block per call. The input is the call's arguments as the JSON object
        // they hold, unchanged; arguments that are absent or no JSON object give {}.
        static QList<Content>
        toolUseBlocks(const std::optional<QList<AIService::ToolCall>> &toolCalls);

        QJsonObject toJson() const;
    };

    struct Tool {
        struct Property {
            QString type;
            QString description;
            std::optional<QList<QString>> enumField;

            QJsonObject toJson() const;
        };

        struct InputSchema {
            QString type = QStringLiteral("object");
            QList<QString> required;
            QMap<QString, Property> properties;

            static InputSchema fromParameters(const AIService::ToolFunctionParameters &parameters);
            QJsonObject toJson() const;
        };

        QString name;
        QString description;
        std::optional<InputSchema> inputSchema;

        QJsonObject toJson() const;
    };

    QString model;
    QList<Message> messages;
    std::optional<QString> system;
    std::optional<QList<Tool>> tools;
    bool stream = false;
    std::optional<qint64> maxTokens;
    std::optional<float> temperature;

    // Translates a neutral conversation: system texts joined into `system`, leading messages
    // dropped until a user message comes first, calls to tools that are not offered dropped
    // together with their results (a turn keeps its text and offered calls, and goes only when
    // nothing is left of it; the user turn after it names the tools refused), no result sent
    // without the turn holding its call, and turns of the same role one after another merged
    // into one (results first in a user turn).
    // `maxTokens` absent takes the model's output limit from the catalogue, since the API
    // requires one. Throws AppError when no user message is left to send.
    static ChatRequest make(const QString &model, const QList<AIService::Message> &messages,
                            const std::optional<QList<AIService::Tool>> &tools, bool stream,
                            std::optional<qint64> maxTokens, std::optional<float> temperature);

    QJsonObject toJson() const;
};

// The calls whose function is not among `toolNames`, in order (all of them for an empty list).
QList<AIService::ToolCall> unofferedToolCalls(const QList<AIService::ToolCall> &toolCalls,
                                              const QList<QString> &toolNames);

// The output limit sent when the caller gives none: the catalogue's limit of the model.
qint64 defaultMaxTokens(const QString &model);

} // namespace Anthropic
