#include "core/service/HttpExchangeStream.h"

namespace HttpExchange {

namespace {
constexpr qsizetype kBodyStartBytes = 4096;
} // namespace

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
    if (m_reply->isOpen()) {
        const QByteArray bytes = m_reply->readAll();
        if (m_bodyStart.size() < kBodyStartBytes)
            m_bodyStart += bytes.left(kBodyStartBytes - m_bodyStart.size());
        m_lines.append(bytes);
    }
    if (auto line = m_lines.nextLine())
        return line;
    if (!m_reply->isFinished())
        return std::nullopt;
    m_ended = true;
    // A line cut off by a failure is incomplete; the failure is what counts.
    detail::throwIfFailed(m_reply.get(), m_cancellation);
    return m_lines.finish();
}

NoReplyError LineStream::noReply() const {
    if (!m_reply)
        return NoReplyError(0, QString(), m_bodyStart);
    return NoReplyError(detail::status(m_reply.get()), detail::reason(m_reply.get()), m_bodyStart);
}

} // namespace HttpExchange
