#pragma once

#include "core/service/AIServiceChunk.h"
#include "core/service/AIServiceResponeSequence.h"
#include "core/service/HttpExchange.h"

#include <QByteArray>
#include <QCoroAsyncGenerator>
#include <QString>

#include <optional>

namespace Anthropic {

// Reads a streamed messages reply line by line and reduces each useful event (an "event:" line
// naming it, then a "data:" line holding its JSON) to one flat record.
class ChatResponseStreamSequence final {
public:
    ChatResponseStreamSequence(HttpExchange::Request request, Cancellation cancellation);

    enum class EventType {
        messageStart,
        contentBlockStart,
        contentBlockDelta,
        contentBlockStop,
        messageDelta,
        messageStop,
        // The API reports a failure inside the stream with this event; its data is an error
        // body and is thrown as one.
        error
    };

    // The flat record of one event.
    struct Reduced {
        std::optional<QString> role;
        std::optional<QString> messageContent;
        std::optional<QString> toolCallId;
        std::optional<QString> toolCallName;
        std::optional<QString> toolCallPartialJson;
        std::optional<qint64> toolCallIndex;
        std::optional<qint64> inputTokens;
        std::optional<qint64> outputTokens;
    };

    // The line-by-line state between two records. An event line pairs only with data lines read
    // before the next record is returned; lines that give no record are gathered, and what is
    // gathered since the last record is decoded as an error body at the end of the reply.
    class Reader final {
    public:
        // The record the line completes, if any. Throws ErrorMessage for the data of an
        // "error" event.
        std::optional<Reduced> readLine(const QString &line);
        // At the end of the body: throws the gathered lines as an ErrorMessage when they
        // decode as one, and DecodingError when the body held no event at all but some other
        // text (a proxy's page); otherwise the stream simply ends.
        void finish();

    private:
        std::optional<EventType> m_pendingType;
        QString m_buffer;
        bool m_sawEvent = false;
    };

    // A fresh pass over the reply; nothing is sent before it is first advanced, and every pass
    // sends the request anew.
    QCoro::AsyncGenerator<Reduced> makeAsyncIterator() const;

    static std::optional<EventType> parseEventLine(const QString &line);
    // Prints a payload that does not decode (the error's description, never the payload).
    // Throws ErrorMessage for the data of an "error" event.
    static std::optional<Reduced> parseDataLine(const QString &line, EventType type);

    // The neutral chunk of a record; a tool-call piece only when a name or argument text came.
    static AIService::NewChatResponseChunk makeChunk(const Reduced &record);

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
};

} // namespace Anthropic
