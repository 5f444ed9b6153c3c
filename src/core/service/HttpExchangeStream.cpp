#include "core/service/HttpExchangeStream.h"

namespace HttpExchange {

LineStream::LineStream(Request request, Cancellation cancellation)
    : m_request(std::move(request))
    , m_cancellation(std::move(cancellation)) {}

std::optional<QByteArray> LineStream::takeLine() {
    if (m_ended)
        return std::nullopt;
    m_cancellation.throwIfCancelled();
    if (!m_reply)
        m_reply = detail::start(m_request, m_cancellation, m_registration);
    if (auto line = m_lines.nextLine())
        return line;
    // Drain before anyone waits: a reply with unread bytes would wake the wait at once, forever.
    if (m_reply->isOpen())
        m_lines.append(m_reply->readAll());
    if (auto line = m_lines.nextLine())
        return line;
    if (!m_reply->isFinished())
        return std::nullopt;
    m_ended = true;
    // A line cut off by a failure is incomplete; the failure is what counts.
    detail::throwIfFailed(m_reply.get(), m_cancellation);
    return m_lines.finish();
}

} // namespace HttpExchange
