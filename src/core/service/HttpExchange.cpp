#include "core/service/HttpExchange.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QPointer>

#include <cstdio>

namespace HttpExchange {

TransportError::TransportError(QNetworkReply::NetworkError code, QString text)
    : AppError(std::move(text))
    , m_code(code) {}

QUrl endpoint(const QUrl &base, const QString &path) {
    const QString scheme = base.scheme().toLower();
    const QHostAddress address(base.host());
    const bool loopback =
        base.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        (!address.isNull() && address.isLoopback());
    if (!base.isValid() || base.host().isEmpty() ||
        !(scheme == QLatin1String("https") || (scheme == QLatin1String("http") && loopback)))
        throw AppError(QStringLiteral("Refusing to send a key to an address that is not HTTPS: %1")
                           .arg(base.toDisplayString(QUrl::RemoveUserInfo)));
    QUrl url = base;
    QString basePath = base.path();
    if (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    return url;
}

Request jsonPost(const QUrl &url, const QString &apiKey, const QByteArray &body) {
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return {request, body};
}

QNetworkAccessManager &networkAccessManager() {
    // Never deleted: replies may still refer to it while the application shuts down.
    thread_local QNetworkAccessManager *manager = new QNetworkAccessManager;
    return *manager;
}

QCoro::Task<QByteArray> send(Request request, Cancellation cancellation) {
    cancellation.throwIfCancelled();
    Cancellation::Registration registration;
    const detail::ReplyPtr reply = detail::start(request, cancellation, registration);
    QByteArray body;
    for (;;) {
        // Drain before waiting: a reply with unread bytes would wake the wait at once, forever.
        if (reply->isOpen())
            body += reply->readAll();
        if (reply->isFinished())
            break;
        co_await detail::ReplyActivity(reply.get());
    }
    if (reply->isOpen())
        body += reply->readAll();
    detail::throwIfFailed(reply.get(), cancellation);
    co_return body;
}

void printLine(const QString &line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

namespace detail {

void ReplyDeleter::operator()(QNetworkReply *reply) const {
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
}

ReplyPtr start(const Request &request, const Cancellation &cancellation,
               Cancellation::Registration &registration) {
    QNetworkAccessManager &manager = networkAccessManager();
    ReplyPtr reply(manager.post(request.request, request.body));
    // cancel() may come from any thread; the reply is only touched on its own, and queued so the
    // canceller never runs the exchange's continuation inside its own call.
    registration = cancellation.onCancel([context = &manager, weak = QPointer(reply.get())] {
        QMetaObject::invokeMethod(
            context,
            [weak] {
                if (weak && !weak->isFinished())
                    weak->abort();
            },
            Qt::QueuedConnection);
    });
    return reply;
}

void throwIfFailed(QNetworkReply *reply, const Cancellation &cancellation) {
    cancellation.throwIfCancelled();
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError)
        return;
    // Qt marks 4xx and 5xx replies as errors, yet their body is the server's answer (usually
    // the provider's error body). Only network-level failures (codes below 200: connection,
    // timeout, TLS, redirect, proxy) or a reply without any status leave no answer to decode.
    const bool hasStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (hasStatus && error >= QNetworkReply::ContentAccessDenied)
        return;
    // Qt aborts a reply that stays idle past its transfer timeout as if it had been cancelled;
    // we know it was not (checked above), so say what happened.
    if (error == QNetworkReply::OperationCanceledError)
        throw TransportError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
    throw TransportError(error, reply->errorString());
}

ReplyActivity::ReplyActivity(QNetworkReply *reply)
    : m_reply(reply)
    , m_waiting(std::make_shared<std::coroutine_handle<>>()) {}

ReplyActivity::~ReplyActivity() {
    release();
}

bool ReplyActivity::await_ready() const noexcept {
    return m_reply->isFinished() || (m_reply->isOpen() && m_reply->bytesAvailable() > 0);
}

void ReplyActivity::await_suspend(std::coroutine_handle<> handle) {
    *m_waiting = handle;
    const auto resume = [waiting = m_waiting] {
        if (const std::coroutine_handle<> waiter = std::exchange(*waiting, {}))
            waiter.resume();
    };
    m_readyRead = QObject::connect(m_reply, &QIODevice::readyRead, m_reply, resume);
    m_finished = QObject::connect(m_reply, &QNetworkReply::finished, m_reply, resume);
}

void ReplyActivity::release() noexcept {
    if (m_waiting) // not moved from
        *m_waiting = {};
    QObject::disconnect(m_readyRead);
    QObject::disconnect(m_finished);
}

} // namespace detail

} // namespace HttpExchange
