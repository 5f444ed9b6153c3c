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
// on the same origin, so the key never follows a redirect to another host. Throws AppError for a
// key that cannot go into a header (setKeyHeader).
Request jsonPost(const QUrl &url, const QString &apiKey, const QByteArray &body);

// Every provider's key reaches its request through here: the header `name` becomes `prefix`
// followed by the key. The white space around the key is left out (a key copied with its final
// line break still works); a key with a line break or another control character inside is
// refused with AppError, since sent as it is it would end its header and the rest of the key
// would pass for headers, or the body, of its own.
// `what` names the key in the error and `where` the place where it is set.
void setKeyHeader(QNetworkRequest &request, const QByteArray &name, const QString &apiKey,
                  const QByteArray &prefix = {}, const QString &what = QStringLiteral("API key"),
                  const QString &where = QStringLiteral("Settings, API Keys"));

// One network access manager per thread, made on first use. The GUI thread's is kept until the
// application object goes, and deleted then, with the provider requests' managers.
// Provider requests use managers of their own (see detail::start).
QNetworkAccessManager &networkAccessManager();

// What the server answered: its status (0 when it gave none), the status's reason phrase, and
// the body.
struct Reply {
    int status = 0;
    QString reason;
    QByteArray body;
};

// Sends the request and awaits the whole reply. A reply that carries an HTTP status is a body to
// decode, whatever the status; TransportError is thrown only when there is no complete reply.
// CancelledError is thrown once `cancellation` fires, and the reply is aborted at once.
QCoro::Task<Reply> exchange(Request request, Cancellation cancellation);
// The same, for the body alone.
QCoro::Task<QByteArray> send(Request request, Cancellation cancellation);

// The server answered, but with nothing that is a reply or the provider's error: an error page,
// a network's login page, an empty body, a whole reply where a stream was asked for. The text
// names the status and gives the start of the body as plain text.
class NoReplyError final : public AppError {
public:
    NoReplyError(int status, const QString &reason, const QByteArray &body);

    int status() const { return m_status; }

private:
    int m_status;
};

// The start of a body as plain text for people: the tags of a page left out (and what its
// scripts and styles hold), its common entities read, white space collapsed, cut after `limit`
// characters with "…".
QString plainTextStart(const QByteArray &body, qsizetype limit = 200);

// A reply body that failed to decode may still be meant as one: a JSON text under a success
// status. Anything else (no JSON, or an error status) is no reply at all.
bool mayBeReply(const Reply &reply);
// The body is one JSON text (an object or an array).
bool isJson(const QByteArray &body);

// A plain line on standard output (never a key, a header or a request body).
void printLine(const QString &line);

// What `decode` makes of a reply body. When the body is no such reply, the reason is printed,
// then the provider's error body is thrown if the body is one (ErrorBody::tryDecode). Otherwise
// a body that is no JSON, or came under an error status, is thrown as NoReplyError, so that the
// user learns what came back; a JSON body of another shape throws the reason it did not decode.
// A body that decodes is the reply, whatever the status.
template<typename ErrorBody, typename Decode>
auto decodeReply(const Reply &reply, Decode decode) -> decltype(decode(reply.body)) {
    std::exception_ptr failure;
    try {
        return decode(reply.body);
    } catch (const std::exception &error) {
        printLine(localizedDescription(error));
        failure = std::current_exception();
    }
    if (auto errorBody = ErrorBody::tryDecode(reply.body))
        throw *errorBody;
    if (!mayBeReply(reply))
        throw NoReplyError(reply.status, reply.reason, reply.body);
    std::rethrow_exception(failure);
}

namespace detail {
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const;
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Starts the request on the network access manager of its origin. When `cancellation` fires, the
// reply is aborted at once on its own thread; the callback stays registered as long as
// `registration` lives. Throws AppError, sending nothing, when a header holds a line break.
//
// A reply dropped before its answer began (stopped, silent too long, timed out) takes its
// manager with it: Qt's abort leaves a connection stuck in its TLS handshake open in the
// manager's pool, where every later request to that host would wait behind it. The origin gets
// a fresh manager at once; the old one is deleted, closing its connections, as soon as none of
// its replies is left.
ReplyPtr start(const Request &request, const Cancellation &cancellation,
               Cancellation::Registration &registration);

// After the reply finished: throws CancelledError, or TransportError when the reply is no
// complete answer of the server.
void throwIfFailed(QNetworkReply *reply, const Cancellation &cancellation);

// The status and reason phrase of a reply (0 and empty before its headers came).
int status(const QNetworkReply *reply);
QString reason(const QNetworkReply *reply);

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
