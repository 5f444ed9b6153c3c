#pragma once

#include "providers/common/ProviderStreamSequence.h"
#include "providers/openai/OpenAIChatResponse.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace OpenAI {

// Reads a streamed chat-completions reply: yields each data line's chunk, flattened. Lines that
// carry no chunk are gathered; when the body ends, what was gathered since the last chunk is tried
// as the provider's error body, which is then thrown (an error reply arrives as plain JSON spread
// over several lines).
class ChatResponseStreamSequence final : public ProviderStreamSequence {
public:
    // One decoded data line, flattened to what the neutral chunk needs: the first choice, its
    // first tool call. Throws DecodingError as the whole-reply records do.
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

    // The chunk of one line, or nothing when the line carries none. A line carries a chunk when
    // its field (before the first ":") is exactly "data" and its value, trimmed, is not
    // "[DONE]" and decodes. A value that does not decode prints one line; when it is the
    // provider's error body instead, that is thrown so the user sees the error rather than an
    // empty reply.
    static std::optional<Reduced> parseLine(const QByteArray &line);

private:
    // Only the lines after the last chunk can make up an error body.
    class Reader final {
    public:
        std::optional<Reduced> readLine(const QByteArray &line);
        void finish();
        // A data line came, whatever it carried.
        bool sawEvent() const { return m_sawEvent; }

    private:
        QByteArray m_errorText;
        bool m_sawEvent = false;
    };
};

// The reader above as a stream of neutral reply chunks.
using AIServiceResponeSequence = ProviderResponseSequence;

} // namespace OpenAI
