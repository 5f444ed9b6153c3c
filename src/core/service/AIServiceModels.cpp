/*
 * Maps the catalogue enums to and from their raw texts. Each fromRawValue function scans the
 * matching all...() list and compares each entry's rawValue with the input. This means an
 * enumerator decodes only if it appears both in the switch and in that list. Image model options
 * also travel through JSON as that same text.
 */
#include "core/service/AIServiceModels.h"

#include "core/util/DecodingError.h"
#include "core/util/JsonFields.h"

namespace AIService {

QList<ServiceType> allServiceTypes() {
    return {ServiceType::openAI, ServiceType::groq, ServiceType::google, ServiceType::anthropic};
}

QString rawValue(ServiceType type) {
    switch (type) {
    case ServiceType::openAI:
        return QStringLiteral("OpenAI");
    case ServiceType::groq:
        return QStringLiteral("Groq");
    case ServiceType::google:
        return QStringLiteral("Google");
    // anthropic breaks out to the final return, which also catches any value outside the enum.
    case ServiceType::anthropic:
        break;
    }
    return QStringLiteral("Anthropic");
}

// Matching is exact; for example, "groq" gives none and only "Groq" gives groq.
std::optional<ServiceType> serviceTypeFromRawValue(const QString &text) {
    for (ServiceType type : allServiceTypes()) {
        if (rawValue(type) == text)
            return type;
    }
    return std::nullopt;
}

// Only temperature is tested; every other value, here presencePenalty, gives "PresencePenalty".
QString rawValue(ChatModel::Option option) {
    return option == ChatModel::Option::temperature ? QStringLiteral("Temperature")
                                                    : QStringLiteral("PresencePenalty");
}

QList<ImageModelOption> allImageModelOptions() {
    return {ImageModelOption::imageSize, ImageModelOption::quality, ImageModelOption::style};
}

QString rawValue(ImageModelOption option) {
    switch (option) {
    case ImageModelOption::imageSize:
        return QStringLiteral("Image Size");
    case ImageModelOption::quality:
        return QStringLiteral("Quality");
    case ImageModelOption::style:
        break;
    }
    return QStringLiteral("Style");
}

std::optional<ImageModelOption> imageModelOptionFromRawValue(const QString &text) {
    for (ImageModelOption option : allImageModelOptions()) {
        if (rawValue(option) == text)
            return option;
    }
    return std::nullopt;
}

QJsonValue toJson(ImageModelOption option) {
    return rawValue(option);
}

// A string that is not "Image Size", "Quality" or "Style" falls through to a DataCorrupted
// DecodingError that quotes the text.
ImageModelOption imageModelOptionFromJson(const QJsonValue &json) {
    const QString text = JsonFields::toString(json, QStringLiteral("ImageModelOption"));
    if (const auto option = imageModelOptionFromRawValue(text))
        return *option;
    throw DecodingError(DecodingError::Kind::DataCorrupted,
                        QStringLiteral("Cannot initialize ImageModelOption from invalid String "
                                       "value %1")
                            .arg(text));
}

} // namespace AIService
