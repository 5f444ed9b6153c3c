/*
 * Holds two search tools. SearchWebAssistant writes the query to the verbose pipe and asks the
 * registry for tool definitions naming only SearchBraveWeb. It runs a helper chat with those tools
 * and returns the last message's text plus the usage summed over assistant messages.
 * SearchBraveWeb sends the query, with a count of 5, to its base URL, carrying the token in a
 * header. It requires status 200 and reduces the JSON's web.results to a compact array of title,
 * description and url objects.
 */
#include "tools/WebSearchTools.h"

#include "core/chat/Chat.h"
#include "core/service/HttpExchange.h"
#include "core/settings/AppSettings.h"
#include "core/util/AppError.h"
#include "core/util/DecodingError.h"
#include "tools/GPTTools.h"
#include "tools/HelperExchange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrlQuery>

// Any name other than query gets an empty description.
QString GPTToolFunction::SearchWebAssistant::Input::propertyDescription(const QString &name) const {
    return name == u"query" ? QStringLiteral("The query to search for") : QString();
}

QCoro::Task<GPTToolFunction::Result>
GPTToolFunction::SearchWebAssistant::execute(QString arguments, ToolContext context) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    const GPTTools *registry = context.allTools();
    // Without a registry, the helper chat is sent no tools.
    const QList<AIService::Tool> tools =
        registry ? registry->toolDefinitions({}, QList{&type<SearchBraveWeb>()})
                 : QList<AIService::Tool>();
    // The query is written before the helper check, so it reaches the pipe even when the call then
    // fails.
    context.writeVerbose(QStringLiteral("Search query:") + input->query);
    context.writeVerbose(QStringLiteral("\n\n"));
    HelperExchange *helper = context.helperExchange();
    if (!helper)
        throw AppError(QStringLiteral("Error: No helper conversation can be started"));

    // Without a chat, the helper chat gets a default-constructed ChatConfig.
    const ChatConfig config = context.chat() ? context.chat()->config() : ChatConfig();
    auto helperChat = std::make_shared<Chat>(std::nullopt, config, true, helperPrompt);
    co_await helper->send(helperChat, input->query, tools, context.cancellation());

    const Chat::MessageList messages = helperChat->messages();
    // The content of the last message is taken whatever its role. With no messages, or no content,
    // the fixed failure text is returned instead.
    const std::optional<QString> last =
        messages.isEmpty() ? std::nullopt : messages.last()->content();
    const QString answer = last ? *last : QStringLiteral("There was a problem with the search");
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    // Usage is summed over every assistant message of the helper chat, and a missing count adds 0.
    // Two assistant messages with 120 and 300 input tokens give 420.
    for (const auto &message : messages) {
        if (message->role() != ChatRole::assistant || !message->usage())
            continue;
        inputTokens += message->usage()->inputTokens.value_or(0);
        outputTokens += message->usage()->outputTokens.value_or(0);
    }
    context.writeVerbose(QStringLiteral("Result:") + answer);
    Result result;
    result.content = answer;
    result.inputTokens = inputTokens;
    result.outputTokens = outputTokens;
    co_return result;
}

// Any name other than query gets an empty description.
QString GPTToolFunction::SearchBraveWeb::Input::propertyDescription(const QString &name) const {
    return name == u"query" ? QStringLiteral("The search query") : QString();
}

// A given apiKey replaces the stored setting. Without one, the setting is read at each search.
GPTToolFunction::SearchBraveWeb::SearchBraveWeb(QUrl baseURL, std::optional<QString> apiKey)
    : m_baseURL(std::move(baseURL))
    , m_apiKey(std::move(apiKey)) {}

QCoro::Task<GPTToolFunction::Result> GPTToolFunction::SearchBraveWeb::execute(QString arguments,
                                                                              ToolContext context) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    // Only content is set: a plain search reports no token counts.
    GPTToolFunction::Result result;
    result.content = co_await search(input->query, context.cancellation());
    co_return result;
}

QCoro::Task<QString> GPTToolFunction::SearchBraveWeb::search(QString query,
                                                             Cancellation cancellation) {
    // Read on every call, so a changed setting applies to the next search.
    const QString token =
        m_apiKey ? *m_apiKey : AppSettings::shared().toolsConfig().webSearchToken();
    // An empty key, whether given or stored, fails before any request is made.
    if (token.isEmpty())
        throw AppError(tokenMissing);
    QUrl url = m_baseURL;
    QUrlQuery items(url);
    items.addQueryItem(QStringLiteral("q"), query);
    items.addQueryItem(QStringLiteral("count"), QStringLiteral("5"));
    url.setQuery(items);
    // The printed address carries the query but not the token, which travels only in a header.
    HttpExchange::printLine(url.toString(QUrl::FullyEncoded));

    QNetworkRequest request(url);
    request.setTransferTimeout(60'000);
    request.setRawHeader("Accept", "application/json");
    // Qt asks for gzip by itself and unpacks the reply; naming it here would turn that off.
    // As the providers' keys: trimmed, and never with a line break that would end its header.
    HttpExchange::setKeyHeader(request, "X-Subscription-Token", token, {},
                               QStringLiteral("Web Search Token"),
                               QStringLiteral("Settings, Tools"));
    // The token must never follow a redirect to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);

    // A stop that is already requested sends no request at all.
    cancellation.throwIfCancelled();
    QNetworkAccessManager &manager = HttpExchange::networkAccessManager();
    const HttpExchange::detail::ReplyPtr reply(manager.get(request));
    // Uses the same queued, QPointer-guarded abort as the page fetcher. The registration lives
    // until the coroutine ends.
    const auto registration =
        cancellation.onCancel([context = &manager, weak = QPointer(reply.get())] {
            QMetaObject::invokeMethod(
                context,
                [weak] {
                    if (weak && !weak->isFinished())
                        weak->abort();
                },
                Qt::QueuedConnection);
        });
    QByteArray body;
    for (;;) {
        if (reply->isOpen())
            body += reply->readAll();
        if (reply->isFinished())
            break;
        co_await HttpExchange::detail::ReplyActivity(reply.get());
    }
    // Collects any bytes still unread after the loop's last check.
    if (reply->isOpen())
        body += reply->readAll();
    HttpExchange::detail::throwIfFailed(reply.get(), cancellation);
    // A missing status reads as 0, so it also fails the test below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200)
        throw AppError(
            QStringLiteral("Error: The search service answered with HTTP status %1").arg(status));
    co_return formatResults(body);
}

QString GPTToolFunction::SearchBraveWeb::formatResults(const QByteArray &body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Parse errors are reported before any shape check.
    if (error.error != QJsonParseError::NoError)
        throw AppError(QStringLiteral("The data couldn’t be read because it isn’t in the correct "
                                      "format."));
    const QJsonValue web = document.object().value(QStringLiteral("web"));
    const QJsonValue results = web.toObject().value(QStringLiteral("results"));
    // A valid document that is not an object, has no object at web, or has no results gives
    // "Results not found". document.object() of a non-object is empty, so web is then undefined.
    if (!document.isObject() || !web.isObject() || results.isUndefined())
        throw AppError(QStringLiteral("Error: Results not found"));
    if (!results.isArray())
        throw DecodingError(DecodingError::Kind::TypeMismatch,
                            QStringLiteral("Expected to decode Array but found another value"));
    QJsonArray hits;
    const QJsonArray list = results.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        // toObject() of a non-object entry gives an empty object. The isObject test below then
        // reports that entry as a missing key.
        const QJsonObject hit = list.at(i).toObject();
        QJsonObject encoded;
        // Only these three keys are kept, and each must be a string. Other fields are dropped, and
        // one bad entry fails the whole result.
        for (const char *key : {"title", "description", "url"}) {
            const QJsonValue value = hit.value(QLatin1String(key));
            if (!list.at(i).isObject() || value.isUndefined())
                throw DecodingError(
                    DecodingError::Kind::KeyNotFound,
                    QStringLiteral("No value associated with key \"%1\"").arg(QLatin1String(key)));
            if (!value.isString())
                throw DecodingError(
                    DecodingError::Kind::TypeMismatch,
                    QStringLiteral("Expected to decode String at \"%1\"").arg(QLatin1String(key)));
            encoded.insert(QLatin1String(key), value);
        }
        hits.append(encoded);
    }
    // QJsonObject keeps its keys sorted, so each entry reads {"description":…,"title":…,"url":…}.
    // An empty results list gives [].
    return QString::fromUtf8(QJsonDocument(hits).toJson(QJsonDocument::Compact));
}
