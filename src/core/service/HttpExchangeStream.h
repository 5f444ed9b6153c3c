#pragma once

#include "core/service/HttpExchange.h"
#include "core/service/SseLineReader.h"

#include <optional>

namespace HttpExchange {

// Reads the body of one request line by line as the bytes arrive. Nothing is sent until the
// first takeLine(). Meant for generators: none of its members is a coroutine, so the generator
// owning it may be dropped at any suspension, which aborts the request.
//
//     while (auto line = stream.takeLine()) ...          // lines complete so far
//     if (stream.atEnd()) break;                         // else wait for more:
//     co_await stream.activity();
class LineStream final {
public:
    LineStream(Request request, Cancellation cancellation);

    // The next complete line, or nothing when none is complete yet or the body has ended.
    // At the end of the body it throws CancelledError or TransportError when the reply failed
    // (after every complete line that arrived before the failure); otherwise the last line,
    // when it had no terminator, comes out as a line of its own.
    std::optional<QByteArray> takeLine();

    // The body is complete and every line was taken.
    bool atEnd() const { return m_ended; }

    // Awaitable: resumes when more bytes arrive or the reply finishes.
    detail::ReplyActivity activity() { return detail::ReplyActivity(m_reply.get()); }

    // Once the body has ended without anything the reader could use: the error that says what
    // came back instead (the status and the start of the body).
    NoReplyError noReply() const;

private:
    Request m_request;
    Cancellation m_cancellation;
    detail::ReplyPtr m_reply;
    Cancellation::Registration m_registration;
    SseLineReader m_lines;
    // The first bytes of the body, for telling what came back when it was no stream.
    QByteArray m_bodyStart;
    bool m_ended = false;
};

} // namespace HttpExchange
