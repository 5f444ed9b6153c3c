#pragma once

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The value types of the model catalogue.
namespace AIService {

// The provider of a model, in catalogue order.
enum class ServiceType { openAI, groq, google, anthropic };

QList<ServiceType> allServiceTypes();
QString rawValue(ServiceType type); // "OpenAI", "Groq", "Google", "Anthropic"
std::optional<ServiceType> serviceTypeFromRawValue(const QString &text);

// One entry of the chat-model catalogue.
struct ChatModel {
    enum class Option { temperature, presencePenalty };

    // The range of one real-valued request option.
    struct FloatOption {
        float defaultValue = 0; // `default` is a keyword here
        float min = 0;
        float max = 0;

        bool operator==(const FloatOption &) const = default;
    };

    QString model;
    QString label;
    std::optional<QString> modelImage;
    ServiceType serviceType = ServiceType::openAI;
    qint64 contextWindow = 0;
    qint64 maxOutput = 0;
    bool toolSupport = false;
    bool visionSupport = false;
    std::optional<QMap<Option, FloatOption>> floatOptions;
};

QString rawValue(ChatModel::Option option); // "Temperature", "PresencePenalty"

// An option of image generation; its raw value doubles as its label.
enum class ImageModelOption { imageSize, quality, style };

QList<ImageModelOption> allImageModelOptions();
QString rawValue(ImageModelOption option); // "Image Size", "Quality", "Style"
std::optional<ImageModelOption> imageModelOptionFromRawValue(const QString &text);
// Its JSON form is its raw value; decoding other text throws DecodingError.
QJsonValue toJson(ImageModelOption option);
ImageModelOption imageModelOptionFromJson(const QJsonValue &json);

// One allowed value of an image option: sent as `value`, shown as `label`.
struct ModelOptionValue {
    QString value;
    QString label;

    bool operator==(const ModelOptionValue &) const = default;
};

// One entry of the image-model catalogue; the first value of each option list is its default.
struct ImageModel {
    QString model;
    ServiceType serviceType = ServiceType::openAI;
    QMap<ImageModelOption, QList<ModelOptionValue>> options;
};

} // namespace AIService
