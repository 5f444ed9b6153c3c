/*
 * Fetches one page and follows redirects by hand. Each address, the first and every redirect
 * target, passes the AddressCheck before a GET is started. A 301, 302, 303, 307 or 308 restarts
 * the loop with the target resolved against the current address. The body is drained into memory
 * until it passes maxSize. It is then decoded on the background pool by the declared charset or as
 * strict UTF-8. A stop aborts the reply through a call queued on the network manager's thread.
 */
#include "tools/WebContentExtractor.h"

#include "core/service/HttpExchange.h"
#include "core/util/AppError.h"
#include "core/util/BackgroundPool.h"
#include "core/util/Utf8.h"
#include "tools/NetworkAddressPolicy.h"

#include <QCoroFuture>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStringDecoder>
#include <QtConcurrent>

#include <utility>

namespace {

// Fills the caller's registration, so the abort hook stays tied to the caller's scope for as long
// as it keeps the registration.
HttpExchange::detail::ReplyPtr startGet(const QUrl &url, const Cancellation &cancellation,
                                        Cancellation::Registration &registration) {
    QNetworkRequest request(url);
    // Redirects are followed here, one by one, so every target is checked like the first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(WebContentExtractor::idleTimeoutMs);
    QNetworkAccessManager &manager = HttpExchange::networkAccessManager();
    HttpExchange::detail::ReplyPtr reply(manager.get(request));
    // The abort is queued onto the manager's thread and guarded by a QPointer. A stop that fires
    // after the reply is gone or finished therefore does nothing.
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

// Only these statuses restart the fetch loop; any other 3xx status is not followed.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

std::optional<QString> WebContentExtractor::decodeBody(const QByteArray &body,
                                                       const QByteArray &contentType) {
    // The search is case-insensitive, but the slice is taken from the original, so the name keeps
    // its case. For `text/html; Charset="ISO-8859-1"; x=y`, mid(at + 8) skips the eight letters of
    // "charset=". Cutting at ';' and trimming gives `"ISO-8859-1"`, and the quotes are then
    // stripped.
    const qsizetype at = contentType.toLower().indexOf("charset=");
    if (at >= 0) {
        QByteArray charset = contentType.mid(at + 8);
        if (const qsizetype end = charset.indexOf(';'); end >= 0)
            charset.truncate(end);
        charset = charset.trimmed();
        // The size test keeps a lone `"` from being taken as a quoted pair.
        if (charset.startsWith('"') && charset.endsWith('"') && charset.size() >= 2)
            charset = charset.mid(1, charset.size() - 2);
        const QByteArray lower = charset.toLower();
        // A UTF-8 name, or a name QStringDecoder does not know, falls through to the strict
        // decoder below.
        if (lower != "utf-8" && lower != "utf8") {
            QStringDecoder decoder(charset.constData());
            if (decoder.isValid()) {
                QString text = decoder.decode(body);
                // A known charset that fails to decode gives none, without a second try as UTF-8.
                if (!decoder.hasError())
                    return text;
                return std::nullopt;
            }
        }
    }
    return Utf8::decodeStrict(body);
}

// Binds the flag once, so the check takes only the URL.
WebContentExtractor::AddressCheck WebContentExtractor::policy(bool allowLocalAddresses) {
    return [allowLocalAddresses](QUrl url) {
        return NetworkAddressPolicy::refusal(std::move(url), allowLocalAddresses);
    };
}

QCoro::Task<QString> WebContentExtractor::fetchHTML(QUrl from, AddressCheck check,
                                                    Cancellation cancellation) {
    QUrl url = std::move(from);
    // The counter holds the redirects taken so far. With maxRedirects 10, ten redirects are
    // followed. The eleventh redirect response throws, because redirects is then 10.
    for (int redirects = 0;; ++redirects) {
        const std::optional<QString> refused = co_await check(url);
        // Checked after the awaited address check, so a stop during it is reported as cancellation
        // rather than as the check's verdict.
        cancellation.throwIfCancelled();
        if (refused)
            throw AppError(*refused);

        // A fresh registration and reply are made for each address the loop visits.
        Cancellation::Registration registration;
        const HttpExchange::detail::ReplyPtr reply = startGet(url, cancellation, registration);
        QByteArray body;
        bool tooLarge = false;
        for (;;) {
            // Drain before waiting: unread bytes would wake the wait at once, forever.
            if (reply->isOpen())
                body += reply->readAll();
            // The size is tested after every read, so the body may pass maxSize by one chunk
            // before the abort.
            if (body.size() > maxSize) {
                tooLarge = true;
                break;
            }
            // Tested only after draining, so bytes that came with the finish are kept.
            if (reply->isFinished())
                break;
            co_await HttpExchange::detail::ReplyActivity(reply.get());
        }
        if (tooLarge) {
            reply->abort();
            throw AppError(QStringLiteral("Error: Data size exceeds %1 bytes").arg(maxSize));
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Redirects are handled before throwIfFailed, and any body of a redirect reply is dropped.
        if (status.isValid() && isRedirect(status.toInt())) {
            const QUrl target =
                reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            if (target.isEmpty())
                throw AppError(QStringLiteral("Error: A redirect named no address"));
            if (redirects >= maxRedirects)
                throw AppError(QStringLiteral("Error: Too many redirects"));
            url = url.resolved(target);
            continue;
        }
        // As the header states, a non-redirect HTTP status still yields its body as the page.
        HttpExchange::detail::throwIfFailed(reply.get(), cancellation);
        // Decoding up to 50 MB is the pool's work, not the GUI thread's.
        QFuture<std::optional<QString>> decoding = QtConcurrent::run(
            BackgroundPool::instance(),
            [body = std::exchange(body, {}), type = reply->rawHeader("Content-Type")] {
                return decodeBody(body, type);
            });
        std::optional<QString> text = co_await decoding;
        // A stop during decoding discards the decoded text.
        cancellation.throwIfCancelled();
        if (!text)
            throw AppError(QStringLiteral("Unable to decode website content"));
        co_return std::move(*text);
    }
}
