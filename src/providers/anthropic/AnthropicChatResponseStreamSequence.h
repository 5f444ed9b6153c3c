#pragma once

#include "providers/common/ProviderStreamSequence.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace Anthropic {

// Reads a streamed messages reply line by line and reduces each useful event (an "event:" line
// naming it, then a "data:" line holding its JSON) to one flat record.
class ChatResponseStreamSequence final : public ProviderStreamSequence {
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

    // The line-by-line state between two records. An event line pairs only with data lines read
    // before the next record is returned; lines that give no record are gathered, and what is
    // gathered since the last record is decoded as an error body at the end of the reply.
    class Reader final {
    public:
        // The record the line completes, if any. Throws ErrorMessage for the data of an
        // "error" event.
        std::optional<Reduced> readLine(const QByteArray &line);
        // At the end of the body: throws the gathered lines as an ErrorMessage when they
        // decode as one; otherwise the stream simply ends.
        void finish();
        // An event line of a known name came.
        bool sawEvent() const { return m_sawEvent; }

    private:
        std::optional<EventType> m_pendingType;
        QString m_buffer;
        bool m_sawEvent = false;
    };

    static std::optional<EventType> parseEventLine(const QString &line);
    // Prints a payload that does not decode (the error's description, never the payload).
    // Throws ErrorMessage for the data of an "error" event.
    static std::optional<Reduced> parseDataLine(const QString &line, EventType type);
};

// The reader above as a stream of neutral reply chunks.
using AIServiceResponeSequence = ProviderResponseSequence;

} // namespace Anthropic
