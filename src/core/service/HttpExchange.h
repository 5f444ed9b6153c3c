#pragma once

#include "core/util/AppError.h"
#include "core/util/Cancellation.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// The HTTP side every provider call shares: how a JSON POST is addressed and sent, and what
// counts as a failure of the transport rather than a body to decode.
namespace HttpExchange {

// A request ready to send: address, headers, idle timeout and redirect policy, and its body.
struct Request {
    QNetworkRequest request;
    QByteArray body;
    // A body still being encoded on the thread pool (a long conversation's JSON takes longer
    // than a frame); whoever sends the request waits for it and puts it in `body` first.
    std::optional<QFuture<QByteArray>> pendingBody;
};

// The request could not be carried out: no connection, a connection dropped midway, a timeout,
// a TLS failure or a refused redirect. Carries Qt's error text, which never holds the key (the
// key travels in a header, never in the address).
class TransportError final : public AppError {
public:
    TransportError(QNetworkReply::NetworkError code, QString text);

    QNetworkReply::NetworkError code() const { return m_code; }

private:
    QNetworkReply::NetworkError m_code;
};

// Idle transfer timeout: a request fails when no byte moved for this long.
inline constexpr int kTransferTimeoutMs = 120'000;

// `path` on the provider's base address. https is always accepted; http only for loopback
// hosts (tests), so a key never travels in clear text. Anything else throws AppError.
QUrl endpoint(const QUrl &base, const QString &path);

// A POST of a JSON body that carries the provider key as a bearer token. Redirects may only stay
// on the same origin, so the key never follows a redirect to another host.
Request jsonPost(const QUrl &url, const QString &apiKey, const QByteArray &body);

// One network access manager per thread, made on first use and kept for the life of the process.
QNetworkAccessManager &networkAccessManager();

// Sends the request and awaits the whole reply body. A reply that carries an HTTP status is a
// body to decode, whatever the status; TransportError is thrown only when there is no complete
// reply. CancelledError is thrown once `cancellation` fires, and the reply is aborted at once.
QCoro::Task<QByteArray> send(Request request, Cancellation cancellation);

// A plain line on standard output (never a key, a header or a request body).
void printLine(const QString &line);

// What `decode` makes of a reply body. When the body is no such reply, the reason is printed,
// then the provider's error body is thrown if the body is one (ErrorBody::tryDecode), and the
// reason the reply did not decode otherwise. The HTTP status plays no part.
template<typename ErrorBody, typename Decode>
auto decodeReply(const QByteArray &data, Decode decode) -> decltype(decode(data)) {
    std::exception_ptr failure;
    try {
        return decode(data);
    } catch (const std::exception &error) {
        printLine(localizedDescription(error));
        failure = std::current_exception();
    }
    if (auto errorBody = ErrorBody::tryDecode(data))
        throw *errorBody;
    std::rethrow_exception(failure);
}

namespace detail {
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const;
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Starts the request. When `cancellation` fires, the reply is aborted at once on its own thread;
// the callback stays registered as long as `registration` lives.
ReplyPtr start(const Request &request, const Cancellation &cancellation,
               Cancellation::Registration &registration);

// After the reply finished: throws CancelledError, or TransportError when the reply is no
// complete answer of the server.
void throwIfFailed(QNetworkReply *reply, const Cancellation &cancellation);

// co_await ReplyActivity(reply) suspends until the reply has bytes to read or has finished. It
// is a plain awaiter, not a task, so a generator may be destroyed while suspended on it: the
// awaiter then simply never resumes anything.
class ReplyActivity final {
public:
    explicit ReplyActivity(QNetworkReply *reply);
    ~ReplyActivity();
    ReplyActivity(ReplyActivity &&) noexcept = default;
    ReplyActivity &operator=(ReplyActivity &&) = delete;

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() noexcept { release(); }

private:
    void release() noexcept;

    QNetworkReply *m_reply;
    std::shared_ptr<std::coroutine_handle<>> m_waiting;
    QMetaObject::Connection m_readyRead;
    QMetaObject::Connection m_finished;
};
} // namespace detail

} // namespace HttpExchange
