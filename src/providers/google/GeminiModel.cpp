#include "providers/google/GeminiModel.h"

#include "core/service/SseLineReader.h"
#include "core/util/AppError.h"
#include "core/util/JsonFields.h"
#include "providers/google/GeminiCall.h"
#include "providers/google/GeminiError.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

namespace Gemini {

namespace {

bool isLoopback(const QString &host) {
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           QHostAddress(host).isLoopback();
}

void checkBaseUrl(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() &&
        (scheme == QLatin1String("https") ||
         (scheme == QLatin1String("http") && isLoopback(url.host()))))
        return;
    throw AppError(QStringLiteral("Refusing to send the API key to %1: only HTTPS is allowed")
                       .arg(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
}

// Reads what a finished call left: the API's error, a transport failure, or the bytes.
void throwIfFailed(const Call &call, const QByteArray &body, const Cancellation &cancellation) {
    cancellation.throwIfCancelled();
    if (auto apiError = ApiError::fromBody(body))
        throw *apiError;
    const QNetworkReply *reply = call.reply();
    if (reply->error() != QNetworkReply::NoError) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 0)
            throw ApiError(status,
                           reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(),
                           QString());
        throw AppError(reply->errorString());
    }
}

Response decodeResponse(const QByteArray &bytes) {
    return Response::fromJson(JsonFields::parseObject(bytes));
}

QCoro::Task<Response> generate(QNetworkRequest request, QByteArray body,
                               Cancellation cancellation) {
    Call call(request, body, cancellation);
    QByteArray received;
    for (;;) {
        received += call.reply()->readAll();
        if (call.isFinished())
            break;
        co_await call.progress();
        cancellation.throwIfCancelled();
    }
    received += call.reply()->readAll();
    throwIfFailed(call, received, cancellation);
    co_return decodeResponse(received);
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

QCoro::AsyncGenerator<Response> generateStream(QNetworkRequest request, QByteArray body,
                                               Cancellation cancellation) {
    Call call(request, body, cancellation);
    SseLineReader lines;
    // Lines that are no events: an error comes back as a plain JSON body instead of a stream.
    QByteArray other;
    bool finished = false;
    while (!finished) {
        finished = call.isFinished();
        lines.append(call.reply()->readAll());
        for (;;) {
            std::optional<QByteArray> line = lines.nextLine();
            if (!line && finished)
                line = lines.finish();
            if (!line)
                break;
            if (const auto payload = dataPayload(*line)) {
                if (auto apiError = ApiError::fromBody(*payload))
                    throw *apiError;
                co_yield decodeResponse(*payload);
                cancellation.throwIfCancelled();
            } else if (!line->startsWith("event:") && !line->startsWith(':')) {
                other += *line;
            }
        }
        if (!finished) {
            co_await call.progress();
            cancellation.throwIfCancelled();
        }
    }
    throwIfFailed(call, other, cancellation);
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

QNetworkRequest GenerativeModel::makeRequest(bool stream) const {
    checkBaseUrl(m_baseUrl);
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (!plainName.match(m_name).hasMatch())
        throw AppError(QStringLiteral("Invalid model name"));
    QUrl url = m_baseUrl;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    path += QStringLiteral("/%1/models/%2:%3")
                .arg(m_requestOptions.apiVersion, m_name,
                     stream ? QStringLiteral("streamGenerateContent")
                            : QStringLiteral("generateContent"));
    url.setPath(path);
    url.setQuery(stream ? QStringLiteral("alt=sse") : QString());

    QNetworkRequest request(url);
    request.setTransferTimeout(int(std::chrono::milliseconds(m_requestOptions.timeout).count()));
    // Redirects stay on the same origin so that the key header never reaches another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("x-goog-api-key"), m_apiKey.toUtf8());
    return request;
}

Chat::Chat(GenerativeModel model, QList<Content> history)
    : m_model(std::move(model))
    , m_history(std::move(history)) {}

QCoro::Task<Response> Chat::sendMessage(QList<Content> contents, Cancellation cancellation) const {
    const QNetworkRequest request = m_model.makeRequest(false);
    const QByteArray body = QJsonDocument(m_model.requestBody(m_history + contents)).toJson();
    return generate(request, body, std::move(cancellation));
}

QCoro::AsyncGenerator<Response> Chat::sendMessageStream(QList<Content> contents,
                                                        Cancellation cancellation) const {
    const QNetworkRequest request = m_model.makeRequest(true);
    const QByteArray body = QJsonDocument(m_model.requestBody(m_history + contents)).toJson();
    return generateStream(request, body, std::move(cancellation));
}

} // namespace Gemini
