/*
 * Generates one image from a prompt with the model fixed at construction. makeImageRequest turns
 * the prompt and options into an ImageCreationRequest, and toJson encodes it with snake-case keys.
 * generateImage posts that body and decodes the reply with ImageResponse::fromJson, returning the
 * first image's url and base64 text.
 */
#include "providers/openai/OpenAIImageService.h"

#include "core/service/HttpExchange.h"
#include "core/service/HttpExchangeJson.h"
#include "core/service/ProviderModelLists.h"
#include "core/util/JsonFields.h"

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;
using namespace JsonFields;
using HttpExchangeJson::camelCaseKeys;

namespace OpenAI {

QJsonObject ImageCreationRequest::toJson() const {
    QJsonObject json{{u"model"_s, model},
                     {u"prompt"_s, prompt},
                     {u"responseFormat"_s,
                      responseFormat == ResponseFormat::b64_json ? u"b64_json"_s : u"url"_s},
                     {u"n"_s, n}};
    // Size, quality and style are sent only when set, so otherwise the provider's own defaults
    // apply.
    if (size)
        json.insert(u"size"_s, *size);
    if (quality)
        json.insert(u"quality"_s, *quality);
    if (style)
        json.insert(u"style"_s, *style);
    return HttpExchangeJson::snakeCaseKeys(json);
}

ImageResponse ImageResponse::fromJson(const QJsonObject &wire) {
    const QJsonObject json = camelCaseKeys(wire);
    return {toList<Image>(requiredArray(json, "data"_L1), [](const QJsonValue &v) {
        const QJsonObject image = camelCaseKeys(toObject(v, u"an image"_s));
        return Image{optionalString(image, "b64Json"_L1), optionalString(image, "url"_L1),
                     optionalString(image, "revised_prompt"_L1)};
    })};
}

ImageService::ImageService(QString apiKey, QString model, QUrl baseUrl)
    : m_apiKey(std::move(apiKey))
    , m_model(std::move(model))
    , m_baseUrl(std::move(baseUrl)) {}

ImageCreationRequest ImageService::makeImageRequest(const QString &prompt,
                                                    const Options &options) const {
    using AIService::ImageModelOption;
    ImageCreationRequest request;
    request.model = m_model;
    request.prompt = prompt;
    if (options.contains(ImageModelOption::imageSize)) {
        // A size given in the options wins even for an unknown model. Otherwise a known model's
        // first listed size is used, and an unknown model name with no option sends no size at
        // all.
        request.size = options.value(ImageModelOption::imageSize);
    } else if (const auto model = imageModelFromRawValue(m_model)) {
        const auto sizes = imageModelOptions(*model).value(ImageModelOption::imageSize);
        if (!sizes.isEmpty())
            request.size = sizes.first().value;
    }
    // Compared by exact name: any other model, including dall-e-2, gets no quality or style even
    // when the options hold them.
    if (m_model == "dall-e-3"_L1) {
        request.quality = options.value(ImageModelOption::quality);
        request.style = options.value(ImageModelOption::style);
    }
    return request;
}

QCoro::Task<AIImageService::Result> ImageService::generateImage(QString prompt, Options options,
                                                                Cancellation cancellation) {
    const QUrl url = HttpExchange::endpoint(m_baseUrl, u"/v1/images/generations"_s);
    const QByteArray body = HttpExchangeJson::compact(makeImageRequest(prompt, options).toJson());
    // Named, not a braced temporary: g++ 12 mishandles temporaries inside co_await arguments.
    HttpExchange::Request request{makeRequest(body, url), body};
    const HttpExchange::Reply reply =
        co_await HttpExchange::exchange(std::move(request), cancellation);
    // An error page or an empty body says what came back; any JSON fails as it decodes.
    if (!HttpExchange::isJson(reply.body))
        throw HttpExchange::NoReplyError(reply.status, reply.reason, reply.body);
    const ImageResponse response = ImageResponse::fromJson(parseObject(reply.body));
    // A reply with an empty data list yields an empty Result rather than an error.
    if (response.data.isEmpty())
        co_return Result{};
    // Only the first image counts; any further entries in data are ignored.
    co_return Result{response.data.first().url, response.data.first().b64Json};
}

QNetworkRequest ImageService::makeRequest(const QByteArray &body, const QUrl &url) const {
    return HttpExchange::jsonPost(url, m_apiKey, body).request;
}

} // namespace OpenAI
