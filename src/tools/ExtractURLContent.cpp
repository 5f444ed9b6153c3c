#include "tools/ExtractURLContent.h"

#include "core/chat/Chat.h"
#include "core/tokens/TokenCounter.h"
#include "core/util/AppError.h"
#include "knowledge/EmbeddingsGenerator.h"
#include "knowledge/EmbeddingsSearch.h"
#include "tools/HtmlText.h"
#include "tools/PageTextTools.h"
#include "tools/WebContentExtractor.h"

namespace {

// Read anew at each use: the window the chat has at that moment counts.
qint64 knowledgeWindowOf(const ToolContext &context) {
    const std::shared_ptr<const Chat> &chat = context.chat();
    return (chat ? chat->config() : ChatConfig()).tools.knowledgeWindow;
}

QCoro::Task<QString> fetchWithPolicy(QUrl url, Cancellation cancellation) {
    return WebContentExtractor::fetchHTML(
        std::move(url), WebContentExtractor::policy(PageText::allowLocalAddresses()),
        std::move(cancellation));
}

} // namespace

QString GPTToolFunction::ExtractURLContent::Input::propertyDescription(const QString &name) const {
    if (name == u"vectorQuery")
        return QStringLiteral("The query to perform vector search on the content");
    if (name == u"url")
        return QStringLiteral("The URL to extract information from");
    return QString();
}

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

    const QString html = co_await m_fetch(url, context.cancellation());
    const QString text = HtmlText::documentText(HtmlText::removeScripts(html));
    const qint64 count = co_await countTokens(text);
    context.cancellation().throwIfCancelled();

    Result result;
    if (count < knowledgeWindowOf(context)) {
        result.content = text;
        co_return result;
    }
    const QStringList chunks =
        EmbeddingsGenerator::StringSplitter::split(text, QStringLiteral(" "), chunkMaximum);
    EmbeddingsGenerator generator(context.services().embeddings);
    const EmbeddingsTable table = co_await generator.generate(chunks, context.cancellation());
    // A stopped generation may hand back an empty table instead of failing.
    context.cancellation().throwIfCancelled();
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
