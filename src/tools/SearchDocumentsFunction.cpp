/*
 * Answers the model's document search. It decodes the query and takes the chat's documents and
 * knowledge budget, and refuses with an error when there are documents but no embeddings service
 * to embed the query. Otherwise it awaits DocumentsSearch and joins each match as a
 * "File:"/"Content:" block, with blank lines between blocks. It returns that text and also writes
 * it to the verbose output.
 */
#include "tools/SearchDocumentsFunction.h"

#include "core/chat/Chat.h"
#include "core/service/AIServiceCatalogue.h"
#include "core/util/AppError.h"
#include "knowledge/DocumentsSearch.h"

QString
GPTToolFunction::SearchDocumentsFunction::Input::propertyDescription(const QString &name) const {
    return name == u"query" ? QStringLiteral("The search query to find content in the provided "
                                             "files by the users. Optimazwe the query for "
                                             "embeddings search.")
                            : QString();
}

qint64 GPTToolFunction::SearchDocumentsFunction::budget(const ChatConfig &config) {
    // A knowledgeWindow of 0 means it is unset, so the model's own context window is used instead.
    if (config.tools.knowledgeWindow != 0)
        return config.tools.knowledgeWindow;
    return AIService::chatModel(config.chat.model).contextWindow;
}

QCoro::Task<GPTToolFunction::Result>
GPTToolFunction::SearchDocumentsFunction::execute(QString arguments, ToolContext context) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    Chat::DocumentList documents;
    qint64 limit = 0;
    // With no chat, the document list stays empty and the limit stays 0, and the search still runs
    // on nothing.
    if (const std::shared_ptr<const Chat> chat = context.chat()) {
        documents = chat->documents();
        limit = budget(chat->config());
    }
    // Without an OpenAI key the question cannot be embedded and the search finds nothing, which
    // would read as documents with nothing on it: the model and the user are told why instead.
    const EmbeddingsServiceLookup &embeddings = context.services().embeddings;
    // The lookup must exist and also return something truthy. The check applies only when there is
    // something to search.
    if (!documents.isEmpty() && !(embeddings && embeddings())) {
        context.writeVerbose(QString::fromLatin1(missingEmbeddingsKey));
        throw AppError(QString::fromLatin1(missingEmbeddingsKey));
    }
    const QList<DocumentsSearch::EmbeddingMatch> matches =
        co_await DocumentsSearch::search(input->query, documents, limit, similarityThreshold,
                                         context.services().embeddings, context.cancellation());
    QStringList entries;
    for (const DocumentsSearch::EmbeddingMatch &match : matches)
        entries.append(QStringLiteral("File:") + match.file + QStringLiteral("\nContent:") +
                       match.text);
    Result result;
    // No matches give empty content, so the verbose note reads "Nothing relevant found".
    result.content = entries.join(QStringLiteral("\n\n"));
    context.writeVerbose(result.content.isEmpty() ? QStringLiteral("Nothing relevant found\n")
                                                  : QStringLiteral("Found in knowledge files:\n"));
    context.writeVerbose(result.content);
    co_return result;
}
