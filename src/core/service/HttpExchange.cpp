#include "core/service/HttpExchange.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>

#include <chrono>
#include <cstdio>

namespace HttpExchange {

namespace {

// The managers of provider requests, one per origin, so that dropping one origin's connections
// never disturbs requests to another. Kept until the application object goes, as
// networkAccessManager().
using Managers = QHash<QString, QNetworkAccessManager *>;

Managers &providerManagers() {
    thread_local Managers *managers = new Managers;
    return *managers;
}

// Those retired (below) and not yet deleted.
QList<QPointer<QNetworkAccessManager>> &retiredManagers() {
    thread_local auto *retired = new QList<QPointer<QNetworkAccessManager>>;
    return *retired;
}

QNetworkAccessManager *&generalManager() {
    thread_local QNetworkAccessManager *manager = nullptr;
    return manager;
}

// How many threads of network managers run in this process: Qt names each manager's thread
// "QNetworkAccessManager thread", which the system cuts to its first 15 characters. -1 without
// a process table to read.
int managerThreadsRunning() {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    if (!tasks.exists())
        return -1;
    int running = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task) + QStringLiteral("/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "QNetworkAccessM")
            ++running;
    }
    return running;
}

// The system ends a stopped thread a moment after Qt is done with it; this bounds the wait.
constexpr std::chrono::milliseconds threadsEndWait{3000};

// When the application object goes, every manager of its thread (the GUI thread, where every
// request runs) goes with it, whatever replies it still holds: those were given up, or belong to
// exchanges that never resume once the event loop is over. A manager left, or a retired one whose
// deletion still waited for the event loop, would hold its connections and its thread to the
// process's end. Then the process waits for their threads to be gone, with the TLS library's
// state each held, also the threads of managers deleted a moment before.
void endManagers() {
    QList<QPointer<QNetworkAccessManager>> managers = std::exchange(retiredManagers(), {});
    for (QNetworkAccessManager *manager : std::exchange(providerManagers(), {}))
        managers.append(manager);
    managers.append(std::exchange(generalManager(), nullptr));
    for (const QPointer<QNetworkAccessManager> &manager : managers)
        delete manager.data();
    const QDeadlineTimer deadline(threadsEndWait);
    while (managerThreadsRunning() > 0 && !deadline.hasExpired())
        QThread::msleep(1);
}

void endManagersWithTheApplication() {
    static const bool added = (qAddPostRoutine(endManagers), true);
    Q_UNUSED(added);
}

QString originOf(const QUrl &url) {
    return url
        .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                  QUrl::RemoveFragment)
        .toString();
}

QNetworkAccessManager &managerFor(const QUrl &url) {
    QNetworkAccessManager *&manager = providerManagers()[originOf(url)];
    if (!manager) {
        endManagersWithTheApplication();
        manager = new QNetworkAccessManager;
    }
    return *manager;
}

constexpr char kWatchedForRetirement[] = "tavrinWatchedForRetirement";

// Replies are children of their manager until they are deleted; deleting the manager with one
// left would delete it under its owner.
void deleteWhenIdle(QNetworkAccessManager *manager) {
    QMetaObject::invokeMethod(
        manager,
        [manager] {
            const QList<QNetworkReply *> replies =
                manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
            if (replies.isEmpty()) {
                manager->deleteLater();
                return;
            }
            for (QNetworkReply *reply : replies) {
                if (reply->property(kWatchedForRetirement).toBool())
                    continue;
                reply->setProperty(kWatchedForRetirement, true);
                QObject::connect(reply, &QObject::destroyed, manager,
                                 [manager] { deleteWhenIdle(manager); });
            }
        },
        Qt::QueuedConnection);
}

// New requests to the manager's origin get a fresh manager; this one goes when it is idle.
// Only a manager of the map is ever retired (once): no other is ours to delete.
void retire(QNetworkAccessManager *manager) {
    Managers &managers = providerManagers();
    for (auto it = managers.begin(); it != managers.end(); ++it) {
        if (it.value() == manager) {
            managers.erase(it);
            QList<QPointer<QNetworkAccessManager>> &retired = retiredManagers();
            retired.removeIf([](const auto &gone) { return gone.isNull(); });
            retired.append(manager);
            deleteWhenIdle(manager);
            return;
        }
    }
}

bool holdsLineBreak(QByteArrayView text) {
    return text.contains('\r') || text.contains('\n');
}

// Common named entities of error pages, and numeric ones.
QString withEntitiesRead(const QString &text) {
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|"
                                                          "amp|lt|gt|quot|apos|nbsp);"));
    QString result;
    qsizetype from = 0;
    for (auto it = entity.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).sliced(from, match.capturedStart() - from);
        const QString name = match.captured(1);
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const bool hex =
                name.size() > 1 && (name[1] == QLatin1Char('x') || name[1] == QLatin1Char('X'));
            const char32_t code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF))
                result += QString::fromUcs4(&code, 1);
        } else if (name == QLatin1String("amp")) {
            result += QLatin1Char('&');
        } else if (name == QLatin1String("lt")) {
            result += QLatin1Char('<');
        } else if (name == QLatin1String("gt")) {
            result += QLatin1Char('>');
        } else if (name == QLatin1String("quot")) {
            result += QLatin1Char('"');
        } else if (name == QLatin1String("apos")) {
            result += QLatin1Char('\'');
        } else {
            result += QLatin1Char(' ');
        }
        from = match.capturedEnd();
    }
    result += QStringView(text).sliced(from);
    return result;
}

} // namespace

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
    setKeyHeader(request, "Authorization", apiKey, "Bearer ");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return {request, body};
}

void setKeyHeader(QNetworkRequest &request, const QByteArray &name, const QString &apiKey,
                  const QByteArray &prefix, const QString &what, const QString &where) {
    const QString key = apiKey.trimmed();
    for (const QChar c : key) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            throw AppError(QStringLiteral("The %1 contains a line break, so it was not sent. "
                                          "Paste the key again in %2, without the line break.")
                               .arg(what, where));
        if (c.category() == QChar::Other_Control)
            throw AppError(QStringLiteral("The %1 contains a control character, so it was not "
                                          "sent. Paste the key again in %2.")
                               .arg(what, where));
    }
    request.setRawHeader(name, prefix + key.toUtf8());
}

QNetworkAccessManager &networkAccessManager() {
    QNetworkAccessManager *&manager = generalManager();
    if (!manager) {
        endManagersWithTheApplication();
        manager = new QNetworkAccessManager;
    }
    return *manager;
}

QCoro::Task<Reply> exchange(Request request, Cancellation cancellation) {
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
    co_return Reply{detail::status(reply.get()), detail::reason(reply.get()), body};
}

QCoro::Task<QByteArray> send(Request request, Cancellation cancellation) {
    const Reply reply = co_await exchange(std::move(request), std::move(cancellation));
    co_return reply.body;
}

namespace {

QString noReplyText(int status, const QString &reason, const QByteArray &body) {
    QString answered = QStringLiteral("The server answered");
    if (status > 0) {
        answered += QStringLiteral(" with status %1").arg(status);
        if (!reason.trimmed().isEmpty())
            answered += QLatin1Char(' ') + reason.trimmed();
    }
    const QString text = plainTextStart(body);
    if (body.trimmed().isEmpty())
        return answered + QStringLiteral(" and an empty body instead of a reply.");
    if (text.isEmpty())
        return answered + QStringLiteral(" and a page without text instead of a reply.");
    return answered + QStringLiteral(" and no reply: \u201c%1\u201d").arg(text);
}

} // namespace

NoReplyError::NoReplyError(int status, const QString &reason, const QByteArray &body)
    : AppError(noReplyText(status, reason, body))
    , m_status(status) {}

QString plainTextStart(const QByteArray &body, qsizetype limit) {
    // Enough of the body for `limit` characters of text after a page's head and markup.
    QString text = QString::fromUtf8(body.left(64 * 1024));
    static const QRegularExpression hidden(
        QStringLiteral("<(script|style|head)\\b.*?(</\\1\\s*>|$)|<!--.*?(-->|$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[A-Za-z/!?][^>]*(>|$)"));
    text.replace(hidden, QStringLiteral(" "));
    text.replace(tag, QStringLiteral(" "));
    text = withEntitiesRead(text);
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    text = text.simplified();
    if (text.size() > limit) {
        qsizetype cut = limit;
        if (text[cut - 1].isHighSurrogate())
            --cut;
        text = text.left(cut).trimmed() + QChar(0x2026);
    }
    return text;
}

bool mayBeReply(const Reply &reply) {
    return reply.status < 400 && isJson(reply.body);
}

bool isJson(const QByteArray &body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError && !document.isNull();
}

void printLine(const QString &line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

namespace detail {

void ReplyDeleter::operator()(QNetworkReply *reply) const {
    const bool finished = reply->isFinished();
    if (!finished)
        reply->abort();
    const QNetworkReply::NetworkError error = reply->error();
    // Dropped, or timed out, before the answer began: its connection may be stuck mid-handshake.
    const bool givenUp = !finished || error == QNetworkReply::OperationCanceledError ||
                         error == QNetworkReply::TimeoutError;
    if (givenUp && status(reply) == 0)
        retire(reply->manager());
    reply->deleteLater();
}

ReplyPtr start(const Request &request, const Cancellation &cancellation,
               Cancellation::Registration &registration) {
    // Qt sends header values as they are: a line break would end the header early.
    const QList<QByteArray> names = request.request.rawHeaderList();
    for (const QByteArray &name : names) {
        if (holdsLineBreak(name) || holdsLineBreak(request.request.rawHeader(name)))
            throw AppError(QStringLiteral("A request header holds a line break; the request was "
                                          "not sent."));
    }
    QNetworkAccessManager &manager = managerFor(request.request.url());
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

int status(const QNetworkReply *reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString reason(const QNetworkReply *reply) {
    return reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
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
