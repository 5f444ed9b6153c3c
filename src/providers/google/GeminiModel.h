#pragma once

#include "core/service/HttpExchange.h"
#include "core/util/Cancellation.h"
#include "providers/google/GeminiTypes.h"

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace Gemini {

class Chat;

// A model of the generative-language API with everything a request needs besides the contents:
// name, key, generation settings, tools, system instruction and request options. A plain value.
class GenerativeModel final {
public:
    // The API's host. Other base URLs serve tests: https anywhere, http only on this machine.
    static QUrl defaultBaseUrl();

    GenerativeModel(QString name, QString apiKey, GenerationConfig generationConfig,
                    QList<Tool> tools, std::optional<QList<QString>> systemInstruction,
                    RequestOptions requestOptions, QUrl baseUrl = defaultBaseUrl());

    const QString &name() const { return m_name; }
    const GenerationConfig &generationConfig() const { return m_generationConfig; }
    const QList<Tool> &tools() const { return m_tools; }
    const std::optional<QList<QString>> &systemInstruction() const { return m_systemInstruction; }
    const RequestOptions &requestOptions() const { return m_requestOptions; }

    Chat startChat(QList<Content> history) const;

    // The body of a request for these contents.
    QJsonObject requestBody(const QList<Content> &contents) const;
    // The POST of these contents for a whole reply or, with `stream`, for a stream of
    // server-sent events. The key travels in a header only: network error texts quote the URL.
    // Throws AppError for a model name that is not a plain identifier or a base URL that would
    // send the key in clear to another machine.
    HttpExchange::Request makeRequest(bool stream, const QList<Content> &contents) const;

private:
    QString m_name;
    QString m_apiKey;
    GenerationConfig m_generationConfig;
    QList<Tool> m_tools;
    std::optional<QList<QString>> m_systemInstruction;
    RequestOptions m_requestOptions;
    QUrl m_baseUrl;
};

// A conversation primed with a history; each send carries the history and the new contents.
class Chat final {
public:
    Chat(GenerativeModel model, QList<Content> history);

    const GenerativeModel &model() const { return m_model; }
    const QList<Content> &history() const { return m_history; }

    // The whole reply. Throws ApiError for an error the API reports, HttpExchange::TransportError
    // when no reply came, DecodingError for a reply that does not read, CancelledError once
    // cancelled.
    QCoro::Task<Response> sendMessage(QList<Content> contents,
                                      Cancellation cancellation = Cancellation::none()) const;

    // The partial replies, as they arrive; nothing is sent before the first advance. Errors as
    // for sendMessage, thrown from the advance that meets them.
    QCoro::AsyncGenerator<Response>
    sendMessageStream(QList<Content> contents,
                      Cancellation cancellation = Cancellation::none()) const;

private:
    GenerativeModel m_model;
    QList<Content> m_history;
};

} // namespace Gemini
