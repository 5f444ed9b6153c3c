/*
 * Sends one text to the embeddings endpoint and returns the reply's vectors. embeddings encodes an
 * EmbeddingRequestData with the float encoding and posts it through makeRequest. It hands the
 * reply to decodeReply with a decoder built on EmbeddingResponse::fromJson. Keys are written and
 * read in camel case here and converted with the snake-case helpers, so every lookup uses
 * camel-case names such as promptTokens.
 */
#include "providers/openai/OpenAIEmbeddingsService.h"

#include "core/service/HttpExchangeJson.h"
#include "core/util/DecodingError.h"
#include "core/util/JsonFields.h"
#include "providers/openai/OpenAIErrorMessage.h"

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;
using namespace JsonFields;
using HttpExchangeJson::camelCaseKeys;

namespace OpenAI {

QJsonObject EmbeddingRequestData::toJson() const {
    // The keys are written in camel case and passed through snakeCaseKeys, as the other request
    // bodies here are.
    return HttpExchangeJson::snakeCaseKeys(
        {{u"input"_s, input}, {u"model"_s, model}, {u"encodingFormat"_s, encodingFormat}});
}

EmbeddingResponse EmbeddingResponse::fromJson(const QJsonObject &wire) {
    const QJsonObject json = camelCaseKeys(wire);
    EmbeddingResponse response;
    response.object = optionalString(json, "object"_L1);
    response.data = toList<EmbedData>(requiredArray(json, "data"_L1), [](const QJsonValue &v) {
        const QJsonObject element = camelCaseKeys(toObject(v, u"an embedding"_s));
        EmbedData data{
            requiredInt64(element, "index"_L1), optionalString(element, "object"_L1), {}};
        for (const QJsonValue number : requiredArray(element, "embedding"_L1)) {
            // Every vector value must be a JSON number: a single string or null fails the whole
            // reply with TypeMismatch rather than being skipped.
            if (!number.isDouble())
                throw DecodingError(DecodingError::Kind::TypeMismatch,
                                    u"Expected to decode Double for an embedding value."_s);
            data.embedding.append(number.toDouble());
        }
        return data;
    });
    // Usage is required even though only the vectors are returned, so a reply missing either count
    // fails to decode.
    const QJsonObject usage = camelCaseKeys(requiredObject(json, "usage"_L1));
    response.usage = {requiredInt64(usage, "promptTokens"_L1),
                      requiredInt64(usage, "totalTokens"_L1)};
    return response;
}

EmbeddingsService::EmbeddingsService(QString apiKey, QString model, QUrl baseUrl)
    : m_apiKey(std::move(apiKey))
    , m_model(std::move(model))
    , m_baseUrl(std::move(baseUrl)) {}

QCoro::Task<QList<QList<double>>> EmbeddingsService::embeddings(QString text,
                                                                Cancellation cancellation) {
    const QByteArray body =
        HttpExchangeJson::compact(EmbeddingRequestData{text, m_model, u"float"_s}.toJson());
    HttpExchange::Request request = makeRequest(body);
    const HttpExchange::Reply reply =
        co_await HttpExchange::exchange(std::move(request), cancellation);
    // The reply body itself is not printed when it does not decode: it may echo what was sent.
    co_return HttpExchange::decodeReply<ErrorMessage>(reply, [](const QByteArray &body) {
        QList<QList<double>> vectors;
        // Vectors are collected in the reply's order; the decoded index is not used to sort them.
        for (const EmbeddingResponse::EmbedData &element :
             EmbeddingResponse::fromJson(parseObject(body)).data)
            vectors.append(element.embedding);
        return vectors;
    });
}

HttpExchange::Request EmbeddingsService::makeRequest(const QByteArray &body) const {
    return HttpExchange::jsonPost(HttpExchange::endpoint(m_baseUrl, u"/v1/embeddings"_s), m_apiKey,
                                  body);
}

} // namespace OpenAI
