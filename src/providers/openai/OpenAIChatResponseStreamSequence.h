#pragma once

#include "core/service/AIServiceChunk.h"
#include "core/service/AIServiceResponeSequence.h"
#include "core/service/HttpExchange.h"
#include "providers/openai/OpenAIChatResponse.h"

#include <QByteArray>
#include <QCoroAsyncGenerator>
#include <QList>
#include <QString>

#include <optional>

namespace OpenAI {

// Reads a streamed chat-completions reply: sends the request, reads the body line by line and
// yields each data line's chunk, flattened. Lines that carry no chunk are gathered; when the body
// ends, what was gathered since the last chunk is tried as the provider's error body, which is
// then thrown (an error reply arrives as plain JSON spread over several lines).
class ChatResponseStreamSequence final {
public:
    // A chunk flattened to what the neutral chunk needs: the first choice, its first tool call.
    struct Reduced {
        std::optional<QString> role;
        std::optional<QString> messageContent;
        std::optional<QString> toolCallId;
        std::optional<QString> toolCallName;
        std::optional<qint64> toolCallIndex;
        std::optional<QString> toolCallPartialJson;
        std::optional<qint64> inputTokens;
        std::optional<qint64> outputTokens;
    };

    // One decoded data line. Throws DecodingError as the whole-reply records do.
    struct Chunk {
        struct ToolCallFunction {
            std::optional<QString> arguments;
            std::optional<QString> name;
        };
        struct ToolCall {
            std::optional<qint64> index;
            std::optional<QString> type;
            std::optional<QString> id;
            std::optional<ToolCallFunction> function;
        };
        struct Delta {
            std::optional<QString> role; // any text
            std::optional<QString> content;
            std::optional<QList<ToolCall>> toolCalls;
        };
        struct Choice {
            Delta delta;
        };

        QList<Choice> choices;
        std::optional<Usage> usage;

        static Chunk fromJson(const QJsonObject &json);
        Reduced reduced() const;
    };

    ChatResponseStreamSequence(HttpExchange::Request request, Cancellation cancellation);

    // A fresh pass over the reply; nothing is sent before it is first advanced, and every pass
    // sends the request anew.
    QCoro::AsyncGenerator<Reduced> makeAsyncIterator() const;

    // The chunk of one line, or nothing when the line carries none. A line carries a chunk when
    // its field (before the first ":") is exactly "data" and its value, trimmed, is not
    // "[DONE]" and decodes. A value that does not decode prints one line; when it is the
    // provider's error body instead, that is thrown so the user sees the error rather than an
    // empty reply.
    static std::optional<Reduced> parseLine(const QByteArray &line);

private:
    static QCoro::AsyncGenerator<Reduced> read(HttpExchange::Request request,
                                               Cancellation cancellation);

    HttpExchange::Request m_request;
    Cancellation m_cancellation;
};

// The reader above as a stream of neutral reply chunks.
class AIServiceResponeSequence final {
public:
    static ::AIServiceResponeSequence make(ChatResponseStreamSequence sequence);

    // A tool-call piece goes on only when it has a name or arguments; a role text other than
    // the four roles gives no role.
    static AIService::NewChatResponseChunk chunk(const ChatResponseStreamSequence::Reduced &r);
};

} // namespace OpenAI
