/*
 * Reads the four provider keys from the application settings and answers, per service type, which
 * key applies and whether it is set. apiKey() returns none for an empty key and the text
 * otherwise. The overloads without keys reread the shared settings on every call, so they see
 * later edits.
 */
#include "core/service/AIServiceProviderKeys.h"

#include "core/settings/AppSettings.h"

namespace AIService {

QString ProviderKeys::key(ServiceType type) const {
    switch (type) {
    case ServiceType::openAI:
        return openAI;
    case ServiceType::groq:
        return groq;
    case ServiceType::google:
        return google;
    case ServiceType::anthropic:
        // anthropic breaks out to the final return, which also catches any value outside the enum.
        break;
    }
    return anthropic;
}

ProviderKeys ProviderKeys::from(const AppSettings &settings) {
    const AppSettings::APIKeys &keys = settings.apiKeys();
    return ProviderKeys{keys.openAiApiKey(), keys.groqApiKey(), keys.googleApiKey(),
                        keys.anthropicApiKey()};
}

ProviderKeys ProviderKeys::current() {
    return from(AppSettings::shared());
}

std::optional<QString> apiKey(const ProviderKeys &keys, ServiceType type) {
    if (!keys.has(type))
        return std::nullopt;
    return keys.key(type);
}

std::optional<QString> apiKey(ServiceType type) {
    return apiKey(ProviderKeys::current(), type);
}

} // namespace AIService
