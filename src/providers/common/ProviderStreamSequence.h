#pragma once

#include "core/service/AIServiceChunk.h"
#include "core/service/AIServiceResponeSequence.h"
#include "core/service/HttpExchange.h"
#include "core/service/HttpExchangeStream.h"

#include <QByteArray>
#include <QCoroAsyncGenerator>
#include <QCoroFuture>
#include <QCoroTask>
#include <QString>

#include <optional>

// What the streamed replies of the providers share: the request is held until a pass starts, the
// body is read line by line, and each useful piece is reduced to one flat record. The provider's
// own reader says only how lines become records and what the leftovers mean at the end.
class ProviderStreamSequence {
public:
    // The flat record of one piece of the stream.
    struct Reduced {
        std::optional<QString> role; // any text
        std::optional<QString> messageContent;
        std::optional<QString> toolCallId;
        std::optional<QString> toolCallName;
        std::optional<qint64> toolCallIndex;
        std::optional<QString> toolCallPartialJson;
        std::optional<qint64> inputTokens;
        std::optional<qint64> outputTokens;
    };

    // A fresh pass over the reply; nothing is sent before it is first advanced, and every pass
    // sends the request anew.
    QCoro::AsyncGenerator<Reduced> makeAsyncIterator() const {
        return m_read(m_request, m_cancellation);
    }

protected:
    using Read = QCoro::AsyncGenerator<Reduced> (*)(HttpExchange::Request, Cancellation);

    ProviderStreamSequence(Read read, HttpExchange::Request request, Cancellation cancellation)
        : m_read(read)
        , m_request(std::move(request))
        , m_cancellation(std::move(cancellation)) {}

    // Sends the request and hands every body line to a fresh LineReader, yielding each record
    // it completes; at the end of the body the reader's finish() may still throw. A body in
    // which the reader saw no event at all (an error page, a login page, an empty body, a
    // whole reply) is no stream: it fails with what came back instead of ending as an empty
    // reply. LineReader: `std::optional<Reduced> readLine(const QByteArray &)`, `void finish()`
    // and `bool sawEvent() const`.
    template<typename LineReader>
    static QCoro::AsyncGenerator<Reduced> readLines(HttpExchange::Request request,
                                                    Cancellation cancellation) {
        if (request.pendingBody) {
            QCoro::Task<QByteArray> body = finished(*request.pendingBody);
            request.body = co_await body;
            request.pendingBody.reset();
        }
        HttpExchange::LineStream lines(std::move(request), cancellation);
        LineReader reader;
        for (;;) {
            while (const std::optional<QByteArray> line = lines.takeLine()) {
                if (std::optional<Reduced> record = reader.readLine(*line))
                    co_yield std::move(*record);
            }
            if (lines.atEnd())
                break;
            co_await lines.activity();
        }
        reader.finish();
        if (!reader.sawEvent())
            throw lines.noReply();
    }

private:
    // A generator cannot await a future itself; a task can.
    static QCoro::Task<QByteArray> finished(QFuture<QByteArray> body) { co_return co_await body; }

    Read m_read;
    HttpExchange::Request m_request;
    Cancellation m_cancellation;
};

// A provider's stream as a stream of neutral reply chunks.
class ProviderResponseSequence final {
public:
    static ::AIServiceResponeSequence make(const ProviderStreamSequence &sequence);

    // A tool-call piece goes on only when it has a name or arguments; a role text other than
    // the four roles gives no role.
    static AIService::NewChatResponseChunk chunk(const ProviderStreamSequence::Reduced &record);
};
