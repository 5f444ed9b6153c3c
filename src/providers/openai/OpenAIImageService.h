#pragma once

#include "core/service/AIImageService.h"
#include "providers/openai/OpenAIBaseUrl.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace OpenAI {

struct ImageCreationRequest {
    enum class ResponseFormat { url, b64_json };

    QString model;
    QString prompt;
    std::optional<QString> size;
    ResponseFormat responseFormat = ResponseFormat::b64_json;
    qint64 n = 1;
    std::optional<QString> quality;
    std::optional<QString> style;

    QJsonObject toJson() const;
};

// Decoding throws DecodingError; "data" is required.
struct ImageResponse {
    struct Image {
        std::optional<QString> b64Json;
        std::optional<QString> url;
        // Looked up under "revised_prompt" after the reply's keys were converted to camel case,
        // where it is "revisedPrompt": always absent, and not used.
        std::optional<QString> revised_prompt;
    };

    QList<Image> data;

    static ImageResponse fromJson(const QJsonObject &json);
};

// OpenAI's image generation ("dall-e-2" or "dall-e-3"): one image as base64 text.
class ImageService final : public AIImageServiceExtended {
public:
    ImageService(QString apiKey, QString model, QUrl baseUrl = defaultBaseUrl());

    QString apiKey() const { return m_apiKey; }
    QString model() const { return m_model; }

    // The size is the option's value, else the model's default size; quality and style go only
    // to "dall-e-3". A reply that does not decode throws the decoding error: the provider's
    // error body is never read here.
    QCoro::Task<Result> generateImage(QString prompt, Options options,
                                      Cancellation cancellation = Cancellation::none()) override;

    // A POST of the JSON body to `url` with the key as bearer token.
    QNetworkRequest makeRequest(const QByteArray &body, const QUrl &url) const override;

    // The request body for the prompt and options.
    ImageCreationRequest makeImageRequest(const QString &prompt, const Options &options) const;

private:
    QString m_apiKey;
    QString m_model;
    QUrl m_baseUrl;
};

} // namespace OpenAI
