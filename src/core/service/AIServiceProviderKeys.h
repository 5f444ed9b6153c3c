#pragma once

#include "core/service/AIServiceModels.h"

#include <QString>

#include <optional>

class AppSettings;

namespace AIService {

// The user's plain provider keys, as the catalogue and the factory read them. A key is set when it
// is not the empty text; a key of spaces counts as set.
struct ProviderKeys {
    QString openAI;
    QString groq;
    QString google;
    QString anthropic;

    QString key(ServiceType type) const;
    bool has(ServiceType type) const { return !key(type).isEmpty(); }

    // The plain keys `settings` holds in memory at this moment.
    static ProviderKeys from(const AppSettings &settings);
    // Those of AppSettings::shared(): what the overloads without keys read, on every call.
    static ProviderKeys current();
};

// The key of `type`, none when it is the empty text. Any other text counts as a key.
std::optional<QString> apiKey(const ProviderKeys &keys, ServiceType type);
// The same with the keys of the application's settings at the moment of the call.
std::optional<QString> apiKey(ServiceType type);

// The one embeddings model, OpenAI's.
inline constexpr auto embeddingsModel = "text-embedding-3-small";

} // namespace AIService
