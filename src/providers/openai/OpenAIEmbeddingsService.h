#pragma once

#include "core/service/AIEmbeddingsServiceProtocol.h"
#include "core/service/HttpExchange.h"
#include "providers/openai/OpenAIBaseUrl.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace OpenAI {

struct EmbeddingRequestData {
    QString input;
    QString model;
    QString encodingFormat = QStringLiteral("float");

    QJsonObject toJson() const;
};

// Decoding throws DecodingError; "data" and "usage" (with both counts) are required.
struct EmbeddingResponse {
    struct EmbedData {
        qint64 index = 0;
        std::optional<QString> object;
        QList<double> embedding;
    };
    struct Usage {
        qint64 promptTokens = 0;
        qint64 totalTokens = 0;
    };

    std::optional<QString> object;
    QList<EmbedData> data;
    Usage usage;

    static EmbeddingResponse fromJson(const QJsonObject &json);
};

// OpenAI's embeddings endpoint: one text in, its vectors out, in the order of the reply.
class EmbeddingsService final : public AIEmbeddingsServiceProtocol {
public:
    EmbeddingsService(QString apiKey, QString model, QUrl baseUrl = defaultBaseUrl());

    QString apiKey() const { return m_apiKey; }
    QString model() const { return m_model; }

    // A reply that is no embeddings reply is thrown as the provider's error body when it is one,
    // and as the reason it did not decode otherwise.
    QCoro::Task<QList<QList<double>>>
    embeddings(QString text, Cancellation cancellation = Cancellation::none()) override;

    // POST /v1/embeddings with the key as bearer token.
    HttpExchange::Request makeRequest(const QByteArray &body) const;

private:
    QString m_apiKey;
    QString m_model;
    QUrl m_baseUrl;
};

} // namespace OpenAI
