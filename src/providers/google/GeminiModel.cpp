#include "providers/google/GeminiModel.h"

#include "core/service/HttpExchangeStream.h"
#include "core/util/AppError.h"
#include "core/util/DecodingError.h"
#include "core/util/JsonFields.h"
#include "providers/google/GeminiError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace Gemini {

namespace {

Response decodeResponse(const QByteArray &bytes) {
    return Response::fromJson(JsonFields::parseObject(bytes));
}

bool hasText(const Response &response) {
    const std::optional<QString> text = response.text();
    return text && !text->isEmpty();
}

// A refused prompt, or a reply stopped before it said anything, is a failure with the API's
// reason, never an empty reply.
void checkRefused(const Response &response, bool textSoFar) {
    if (response.blockReason)
        throw AppError(QStringLiteral("The prompt was blocked by Gemini (reason: %1).")
                           .arg(*response.blockReason));
    if (const std::optional<QString> reason = response.refusal(textSoFar))
        throw AppError(
            QStringLiteral("Gemini stopped the reply before any text (reason: %1).").arg(*reason));
}

// Whatever the HTTP status, a body holding the API's error is thrown as that error; an error
// page or an empty body as what it is.
QCoro::Task<Response> generate(HttpExchange::Request request, Cancellation cancellation) {
    const HttpExchange::Reply reply =
        co_await HttpExchange::exchange(std::move(request), cancellation);
    if (auto apiError = ApiError::fromBody(reply.body))
        throw *apiError;
    if (!HttpExchange::mayBeReply(reply))
        throw HttpExchange::NoReplyError(reply.status, reply.reason, reply.body);
    Response response = decodeResponse(reply.body);
    checkRefused(response, hasText(response));
    co_return response;
}

// The payload of a "data:" line of an event stream, or none for any other line.
std::optional<QByteArray> dataPayload(const QByteArray &line) {
    if (!line.startsWith("data:"))
        return std::nullopt;
    QByteArray payload = line.mid(5);
    if (payload.startsWith(' '))
        payload.remove(0, 1);
    return payload;
}

QCoro::AsyncGenerator<Response> generateStream(HttpExchange::Request request,
                                               Cancellation cancellation) {
    HttpExchange::LineStream lines(std::move(request), std::move(cancellation));
    // Lines that are no events: an error comes back as a plain JSON body instead of a stream.
    QByteArray other;
    bool sawEvent = false;
    bool sawText = false;
    for (;;) {
        while (const std::optional<QByteArray> line = lines.takeLine()) {
            if (const auto payload = dataPayload(*line)) {
                if (auto apiError = ApiError::fromBody(*payload))
                    throw *apiError;
                sawEvent = true;
                Response response = decodeResponse(*payload);
                sawText = sawText || hasText(response);
                checkRefused(response, sawText);
                co_yield std::move(response);
            } else if (!line->startsWith("event:") && !line->startsWith(':')) {
                other += *line;
            }
        }
        if (lines.atEnd())
            break;
        co_await lines.activity();
    }
    if (auto apiError = ApiError::fromBody(other))
        throw *apiError;
    // Some other page (a proxy's, a wrong address) or an empty body must not pass for an empty
    // reply.
    if (!sawEvent)
        throw lines.noReply();
}

} // namespace

QUrl GenerativeModel::defaultBaseUrl() {
    return QUrl(QStringLiteral("https://generativelanguage.googleapis.com"));
}

GenerativeModel::GenerativeModel(QString name, QString apiKey, GenerationConfig generationConfig,
                                 QList<Tool> tools, std::optional<QList<QString>> systemInstruction,
                                 RequestOptions requestOptions, QUrl baseUrl)
    : m_name(std::move(name))
    , m_apiKey(std::move(apiKey))
    , m_generationConfig(generationConfig)
    , m_tools(std::move(tools))
    , m_systemInstruction(std::move(systemInstruction))
    , m_requestOptions(std::move(requestOptions))
    , m_baseUrl(std::move(baseUrl)) {}

Chat GenerativeModel::startChat(QList<Content> history) const {
    return Chat(*this, std::move(history));
}

QJsonObject GenerativeModel::requestBody(const QList<Content> &contents) const {
    QJsonArray contentArray;
    for (const Content &content : contents)
        contentArray.append(content.toJson());
    QJsonObject body{{QLatin1String("contents"), contentArray}};
    if (m_systemInstruction) {
        Content instruction{QStringLiteral("system"), {}};
        for (const QString &text : *m_systemInstruction)
            instruction.parts.append(Part::makeText(text));
        body.insert(QLatin1String("systemInstruction"), instruction.toJson());
    }
    // A tool without declarations is left off the wire: the API refuses a tool that names
    // nothing, and offering none means the same.
    QJsonArray toolArray;
    for (const Tool &tool : m_tools) {
        if (!tool.functionDeclarations.isEmpty())
            toolArray.append(tool.toJson());
    }
    if (!toolArray.isEmpty())
        body.insert(QLatin1String("tools"), toolArray);
    if (!m_generationConfig.isEmpty())
        body.insert(QLatin1String("generationConfig"), m_generationConfig.toJson());
    return body;
}

HttpExchange::Request GenerativeModel::makeRequest(bool stream,
                                                   const QList<Content> &contents) const {
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (!plainName.match(m_name).hasMatch())
        throw AppError(QStringLiteral("Invalid model name"));
    QUrl url =
        HttpExchange::endpoint(m_baseUrl, QStringLiteral("/%1/models/%2:%3")
                                              .arg(m_requestOptions.apiVersion, m_name,
                                                   stream ? QStringLiteral("streamGenerateContent")
                                                          : QStringLiteral("generateContent")));
    if (stream)
        url.setQuery(QStringLiteral("alt=sse"));

    QNetworkRequest request(url);
    request.setTransferTimeout(int(std::chrono::milliseconds(m_requestOptions.timeout).count()));
    // Redirects stay on the same origin so that the key header never reaches another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    HttpExchange::setKeyHeader(request, QByteArrayLiteral("x-goog-api-key"), m_apiKey);
    return {request, QJsonDocument(requestBody(contents)).toJson()};
}

Chat::Chat(GenerativeModel model, QList<Content> history)
    : m_model(std::move(model))
    , m_history(std::move(history)) {}

QCoro::Task<Response> Chat::sendMessage(QList<Content> contents, Cancellation cancellation) const {
    return generate(m_model.makeRequest(false, m_history + contents), std::move(cancellation));
}

QCoro::AsyncGenerator<Response> Chat::sendMessageStream(QList<Content> contents,
                                                        Cancellation cancellation) const {
    return generateStream(m_model.makeRequest(true, m_history + contents), std::move(cancellation));
}

} // namespace Gemini
