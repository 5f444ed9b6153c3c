/*
 * Fetches a page, then turns its HTML into plain text and counts its tokens on the background
 * pool. A page under the chat's knowledge window goes back whole. A longer one is split into
 * chunks, embedded and searched with the model's vectorQuery, and the matched passages, joined by
 * newlines, are the answer. Cancellation is checked after each awaited step, so a stopped call
 * throws instead of returning partial text.
 */
#include "tools/ExtractURLContent.h"

#include "core/chat/Chat.h"
#include "core/tokens/TokenCounter.h"
#include "core/util/AppError.h"
#include "core/util/BackgroundPool.h"
#include "knowledge/EmbeddingsGenerator.h"
#include "knowledge/EmbeddingsSearch.h"
#include "tools/HtmlText.h"
#include "tools/PageTextTools.h"
#include "tools/WebContentExtractor.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <utility>

namespace {

// Read anew at each use: the window the chat has at that moment counts.
qint64 knowledgeWindowOf(const ToolContext &context) {
    // A chat that is gone falls back to a default ChatConfig's window.
    const std::shared_ptr<const Chat> &chat = context.chat();
    return (chat ? chat->config() : ChatConfig()).tools.knowledgeWindow;
}

// The default PageFetch builds its address policy again from PageText::allowLocalAddresses() at
// each call.
QCoro::Task<QString> fetchWithPolicy(QUrl url, Cancellation cancellation) {
    return WebContentExtractor::fetchHTML(
        std::move(url), WebContentExtractor::policy(PageText::allowLocalAddresses()),
        std::move(cancellation));
}

// Carries the page's plain text and its token count back from the pool in one value.
struct PageWork {
    QString text;
    qint64 count = 0;
};

// A page may be tens of megabytes: its scripts, its parse and its count are the pool's work,
// never the GUI thread's.
QCoro::Task<PageWork> pageWorkLater(QString html) {
    QFuture<PageWork> work =
        QtConcurrent::run(BackgroundPool::instance(), [html = std::move(html)]() mutable {
            PageWork page;
            // std::exchange moves the HTML out of the captured copy, so the lambda keeps none of
            // the page once the parse starts.
            page.text = HtmlText::documentText(HtmlText::removeScripts(std::exchange(html, {})));
            page.count = TokenCounter::countTokens(page.text);
            return page;
        });
    co_return co_await work;
}

QCoro::Task<QStringList> splitLater(QString text) {
    QFuture<QStringList> work =
        QtConcurrent::run(BackgroundPool::instance(), [text = std::move(text)] {
            // Pieces are cut at spaces, with chunkMaximum as the size limit the splitter applies.
            return EmbeddingsGenerator::StringSplitter::split(
                text, QStringLiteral(" "), GPTToolFunction::ExtractURLContent::chunkMaximum);
        });
    co_return co_await work;
}

// True only when a lookup is set and calling it yields a service; an empty std::function counts as
// none.
bool hasEmbeddings(const ToolContext &context) {
    const EmbeddingsServiceLookup &lookup = context.services().embeddings;
    return lookup && lookup();
}

} // namespace

QString GPTToolFunction::ExtractURLContent::Input::propertyDescription(const QString &name) const {
    if (name == u"vectorQuery")
        return QStringLiteral("The query to perform vector search on the content");
    if (name == u"url")
        return QStringLiteral("The URL to extract information from");
    return QString();
}

// An empty fetch falls back to fetchWithPolicy, so the default constructor gives the real
// download.
GPTToolFunction::ExtractURLContent::ExtractURLContent(PageFetch fetch)
    : m_fetch(fetch ? std::move(fetch) : PageFetch(&fetchWithPolicy)) {}

QCoro::Task<GPTToolFunction::Result>
GPTToolFunction::ExtractURLContent::execute(QString arguments, ToolContext context) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    const QUrl url = PageText::pageURL(input->url);
    context.writeVerbose(QStringLiteral("Extract content from ") +
                         url.toString(QUrl::FullyEncoded) + QStringLiteral(":\n"));

    // The fetch receives the cancellation as well, and the check after it catches a stop that the
    // fetch did not report.
    QString html = co_await m_fetch(url, context.cancellation());
    context.cancellation().throwIfCancelled();
    PageWork page = co_await pageWorkLater(std::exchange(html, {}));
    context.cancellation().throwIfCancelled();

    Result result;
    // Example: a page of 3000 tokens with a window of 4000 goes back whole, while a page of 4000
    // tokens or more takes the search path.
    if (page.count < knowledgeWindowOf(context)) {
        result.content = std::move(page.text);
        co_return result;
    }
    // Without embeddings the search finds nothing, and an empty answer would read as a page
    // with nothing on the question: the model and the user are told why instead.
    if (!hasEmbeddings(context)) {
        context.writeVerbose(QString::fromLatin1(missingEmbeddingsKey));
        throw AppError(QString::fromLatin1(missingEmbeddingsKey));
    }
    const QStringList chunks = co_await splitLater(std::exchange(page.text, {}));
    context.cancellation().throwIfCancelled();
    EmbeddingsGenerator generator(context.services().embeddings);
    const EmbeddingsTable table = co_await generator.generate(chunks, context.cancellation());
    // A stopped generation may hand back an empty table instead of failing.
    context.cancellation().throwIfCancelled();
    // The window is read again here, and the search takes it and similarityThreshold as its
    // limits.
    const QList<EmbeddingsSearch::EmbeddingMatch> matches = co_await EmbeddingsSearch::search(
        input->vectorQuery, table, knowledgeWindowOf(context), similarityThreshold,
        context.services().embeddings, context.cancellation());
    context.cancellation().throwIfCancelled();
    QStringList passages;
    for (const EmbeddingsSearch::EmbeddingMatch &match : matches)
        passages.append(match.text);
    result.content = passages.join(u'\n');
    co_return result;
}
