#pragma once

#include "core/service/AIChatService.h"
#include "core/service/HttpExchange.h"
#include "core/service/HttpExchangeJson.h"
#include "core/util/BackgroundPool.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QString>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

// A chat service that speaks plain HTTP and JSON. It supplies five steps (build the provider's
// request body, address it, decode a whole reply, reduce it to the neutral reply, and read the
// provider's stream); both operations of AIChatService are implemented once, here, on top.
//
// ChatRequest needs `QJsonObject toJson() const`; ErrorMessage, an AIServiceError, needs
// `static std::optional<ErrorMessage> tryDecode(const QByteArray &)`.
template<typename ChatRequestT, typename ChatResponseT, typename ErrorMessageT>
class AIChatServiceExtended : public AIChatService {
public:
    using ChatRequest = ChatRequestT;
    using ChatResponse = ChatResponseT;
    using ErrorMessage = ErrorMessageT;

    AIChatServiceExtended(QString apiKey, QString model, AIService::Config serviceConfig,
                          QUrl baseUrl)
        : m_apiKey(std::move(apiKey))
        , m_model(std::move(model))
        , m_serviceConfig(serviceConfig)
        , m_baseUrl(std::move(baseUrl)) {}

    QString apiKey() const { return m_apiKey; }
    void setApiKey(const QString &apiKey) { m_apiKey = apiKey; }
    QString model() const { return m_model; }
    void setModel(const QString &model) { m_model = model; }
    AIService::Config serviceConfig() const { return m_serviceConfig; }
    void setServiceConfig(const AIService::Config &config) { m_serviceConfig = config; }
    // The provider's API host (tests point it at a loopback server).
    QUrl baseUrl() const { return m_baseUrl; }

    virtual ChatRequest makeChatRequest(const QString &model,
                                        const QList<AIService::Message> &messages,
                                        const std::optional<QList<AIService::Tool>> &tools,
                                        bool stream, std::optional<qint64> maxTokens) const = 0;
    virtual AIServiceResponeSequence makeResponseSequence(HttpExchange::Request request,
                                                          Cancellation cancellation) const = 0;
    virtual ChatResponse decodeResponse(const QByteArray &data) const = 0;
    virtual AIService::ChatResponse makeResponseChunk(const ChatResponse &response) const = 0;
    virtual HttpExchange::Request makeRequest(const QByteArray &body) const = 0;

    // The provider's body for the conversation, as pretty-printed JSON, addressed and ready.
    HttpExchange::Request encodeRequest(const QList<AIService::Message> &messages,
                                        const std::optional<QList<AIService::Tool>> &tools,
                                        bool stream, std::optional<qint64> maxTokens) const {
        const ChatRequest body = makeChatRequest(model(), messages, tools, stream, maxTokens);
        return makeRequest(HttpExchangeJson::pretty(body.toJson()));
    }

    // The same request, its body encoded on the thread pool: what can refuse the conversation
    // (building the provider's records) still runs, and throws, here.
    HttpExchange::Request
    encodeRequestInBackground(const QList<AIService::Message> &messages,
                              const std::optional<QList<AIService::Tool>> &tools, bool stream,
                              std::optional<qint64> maxTokens) const {
        ChatRequest body = makeChatRequest(model(), messages, tools, stream, maxTokens);
        HttpExchange::Request request = makeRequest(QByteArray());
        request.pendingBody =
            QtConcurrent::run(BackgroundPool::instance(), [body = std::move(body)] {
                return HttpExchangeJson::pretty(body.toJson());
            });
        return request;
    }

    // Whatever the HTTP status: a body that decodes as a reply is the reply; else one that
    // decodes as the provider's error body is thrown as that; else an error page or an empty
    // body is thrown as HttpExchange::NoReplyError, and any other JSON as its decoding error.
    QCoro::Task<AIService::ChatResponse>
    sendMessage(QList<AIService::Message> messages, std::optional<QList<AIService::Tool>> tools,
                std::optional<qint64> maxTokens,
                Cancellation cancellation = Cancellation::none()) override {
        HttpExchange::Request request =
            encodeRequestInBackground(messages, tools, false, maxTokens);
        QFuture<QByteArray> body = *request.pendingBody;
        request.body = co_await body;
        request.pendingBody.reset();
        const HttpExchange::Reply answer =
            co_await HttpExchange::exchange(std::move(request), cancellation);
        co_return reply(answer);
    }

    // Builds the request now (so a refusal is thrown before anything else) and hands it to the
    // provider's stream, which sends it only when first advanced.
    AIServiceResponeSequence
    sendMessageStream(QList<AIService::Message> messages,
                      std::optional<QList<AIService::Tool>> tools, std::optional<qint64> maxTokens,
                      Cancellation cancellation = Cancellation::none()) override {
        return makeResponseSequence(encodeRequestInBackground(messages, tools, true, maxTokens),
                                    std::move(cancellation));
    }

private:
    AIService::ChatResponse reply(const HttpExchange::Reply &answer) const {
        return HttpExchange::decodeReply<ErrorMessage>(answer, [this](const QByteArray &body) {
            return makeResponseChunk(decodeResponse(body));
        });
    }

    QString m_apiKey;
    QString m_model;
    AIService::Config m_serviceConfig;
    QUrl m_baseUrl;
};
