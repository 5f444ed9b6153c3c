/*
 * Page tools that fetch a web address named by a model and hand back the page's readable text.
 * Both execute methods decode the input, normalize the address with pageURL and download it under
 * the policy that follows the user's local-network setting. They then convert the markup to text
 * on the background pool through contentLater and check cancellation afterwards. ScrapeURLv2
 * removes scripts first. ScrapeURL keeps them and rewrites download errors into "Error: " texts;
 * its browser-view path always throws.
 */
#include "tools/PageTextTools.h"

#include "core/settings/AppSettings.h"
#include "core/util/AppError.h"
#include "core/util/BackgroundPool.h"
#include "core/util/Utf8.h"
#include "tools/HtmlText.h"
#include "tools/WebContentExtractor.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <utility>

namespace {

const QString urlDescription = QStringLiteral("The url of the page to fetch the content");

} // namespace

namespace PageText {

QUrl pageURL(const QString &text) {
    QString address = text;
    address.replace(QStringLiteral("http://"), QStringLiteral("https://"));
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid())
        throw AppError(QStringLiteral("Error: Invalid URL"));
    return url;
}

QString contentOf(const QString &html) {
    const QString text = HtmlText::documentText(html);
    // An empty text is replaced by a sentence, so the model never gets an empty result.
    return text.isEmpty() ? QStringLiteral("No useful content was extracted") : text;
}

QCoro::Task<QString> contentLater(QString html, bool withoutScripts) {
    QFuture<QString> work = QtConcurrent::run(
        BackgroundPool::instance(), [html = std::move(html), withoutScripts]() mutable {
            // Moves the markup out of the captured copy (hence mutable), so the capture no longer
            // holds the page while it is converted.
            QString markup = std::exchange(html, {});
            return contentOf(withoutScripts ? HtmlText::removeScripts(markup) : markup);
        });
    // Suspends until the pool finishes, without blocking the calling thread.
    co_return co_await work;
}

bool allowLocalAddresses() {
    // Read on every call, so a changed setting applies to the next fetch.
    return AppSettings::shared().toolsConfig().allowLocalNetworkAccess();
}

} // namespace PageText

QString GPTToolFunction::ScrapeURLv2::Input::propertyDescription(const QString &name) const {
    return name == u"url" ? urlDescription : QString();
}

QCoro::Task<GPTToolFunction::Result> GPTToolFunction::ScrapeURLv2::execute(QString arguments,
                                                                           ToolContext context) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    // Arguments that do not decode into Input fail the tool with the shared decode message.
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    const QUrl url = PageText::pageURL(input->url);
    QString html = co_await WebContentExtractor::fetchHTML(
        url, WebContentExtractor::policy(PageText::allowLocalAddresses()), context.cancellation());
    Result result;
    // The download is moved into the task, so the frame does not keep a second copy of a page that
    // may be tens of megabytes.
    result.content = co_await PageText::contentLater(std::exchange(html, {}), true);
    // A cancellation that arrives during the conversion still throws instead of returning the
    // text.
    context.cancellation().throwIfCancelled();
    co_return result;
}

QString GPTToolFunction::ScrapeURL::Input::propertyDescription(const QString &name) const {
    if (name == u"url")
        return urlDescription;
    if (name == u"delayedRetrieval")
        return QStringLiteral("Default value false. If set to true - used to delay the retrieval "
                              "of web page content if the first time the retrieval failed");
    return QString();
}

QCoro::Task<GPTToolFunction::Result> GPTToolFunction::ScrapeURL::execute(QString arguments,
                                                                         ToolContext context) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    const QUrl url = PageText::pageURL(input->url);
    // A missing delayedRetrieval means a plain download.
    QString html = input->delayedRetrieval.value_or(false) ? co_await wkFetchHTML(url)
                                                           : co_await fetchHTML(url, context);
    Result result;
    result.content = co_await PageText::contentLater(std::exchange(html, {}), false);
    context.cancellation().throwIfCancelled();
    co_return result;
}

QCoro::Task<QString> GPTToolFunction::ScrapeURL::fetchHTML(QUrl from, ToolContext context) {
    QString text;
    try {
        text = co_await WebContentExtractor::fetchHTML(
            from, WebContentExtractor::policy(PageText::allowLocalAddresses()),
            context.cancellation());
    } catch (const CancelledError &) {
        // Cancellation passes through unchanged, ahead of the general handler that rewrites
        // errors.
        throw;
    } catch (const std::exception &error) {
        const QString description = localizedDescription(error);
        // Only this exact text maps to the shorter "Error: Unable to decode".
        if (description == u"Unable to decode website content")
            throw AppError(QStringLiteral("Error: Unable to decode"));
        // The prefix is added at most once: "timed out" becomes "Error: timed out", while "Error:
        // refused" stays as it is.
        throw AppError(description.startsWith(u"Error: ")
                           ? description
                           : QStringLiteral("Error: ") + description);
    }
    co_return text;
}

QCoro::Task<QString> GPTToolFunction::ScrapeURL::wkFetchHTML(QUrl) {
    // Throws on every call, whatever the address.
    throw AppError(noBrowserView);
    co_return QString();
}
