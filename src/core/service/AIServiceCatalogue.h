#pragma once

#include "core/service/AIServiceModels.h"
#include "core/service/AIServiceProviderKeys.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The fixed catalogue of chat and image models, and which of them the user's keys reach. Nothing
// here keeps state beyond the constant tables; answers that depend on keys take them as given, so
// a changed key counts from the next call on.
namespace AIService {

// The 19 chat models, Groq, OpenAI, Google then Anthropic, each in its provider's list order.
QList<ChatModel> allChatModels();

// Model identifier → logo image of every catalogue entry; built once, on first use.
const QHash<QString, std::optional<QString>> &chatModelsByID();

// The entries of every provider whose key is set, in catalogue order; then only `provider`'s
// entries when one is given, and without the identifiers in `excludingModels`.
QList<ChatModel> availableChatModels(const ProviderKeys &keys,
                                     std::optional<ServiceType> provider = std::nullopt,
                                     const QList<QString> &excludingModels = {});

// The same with the keys of the application's settings at the moment of the call.
QList<ChatModel> availableChatModels(std::optional<ServiceType> provider = std::nullopt,
                                     const QList<QString> &excludingModels = {});

// The catalogue entry of `identifier`; for an identifier the catalogue does not know, an entry for
// the OpenAI model it resolves to (OpenAI::resolveChatModel), without image or float options.
ChatModel chatModel(const QString &identifier);

// "dall-e-2" then "dall-e-3", both OpenAI's.
QList<ImageModel> allImageModels();
QList<ImageModel> availableImageModels(const ProviderKeys &keys,
                                       std::optional<ServiceType> provider = std::nullopt);
QList<ImageModel> availableImageModels(std::optional<ServiceType> provider = std::nullopt);
// The entry of `identifier` whatever the keys; otherwise the first available image model.
std::optional<ImageModel> imageModel(const ProviderKeys &keys, const QString &identifier);
std::optional<ImageModel> imageModel(const QString &identifier);

// The models preferred for chat titles, in order of preference, one per provider.
QList<QString> titlePrefferedService();

} // namespace AIService
