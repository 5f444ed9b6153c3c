/*
 * Resolves a model identifier against the catalogue, looks up that provider's key in the given
 * keys, and only then builds a client of the matching provider. When there is no key, each public
 * function returns null before any client is made. The overloads without keys read
 * ProviderKeys::current() on every call. currentKeysServices wraps those overloads in lambdas, so
 * a lookup made once still sees keys changed later. Embeddings are made only with the OpenAI key
 * and the embeddingsModel constant.
 */
#include "providers/AIServiceFactory.h"

#include "core/service/AIServiceCatalogue.h"
#include "providers/anthropic/AnthropicChatService.h"
#include "providers/google/GoogleChatService.h"
#include "providers/groq/GroqChatService.h"
#include "providers/openai/OpenAIChatService.h"
#include "providers/openai/OpenAIEmbeddingsService.h"
#include "providers/openai/OpenAIImageService.h"

// Provider clients register here: include the client's header above and make it in its case
// below, one line per provider, e.g. for OpenAI's chat service
//     case ServiceType::openAI:
//         return std::make_unique<OpenAI::ChatService>(key, model, config);
// and likewise OpenAI::ImageService(key, model) in makeImageService and
// OpenAI::EmbeddingsService(key, model) in makeEmbeddingsService. A provider without its line
// gives no service, as if its key were missing.

namespace AIService {

namespace {

std::unique_ptr<AIChatService> makeChatService(ServiceType type, const QString &key,
                                               const QString &model, const Config &config) {
    // The service type picks the client class. Each case hands the client the key, the catalogue's
    // model name and the config unchanged.
    switch (type) {
    case ServiceType::openAI:
        return std::make_unique<OpenAI::ChatService>(key, model, config);
    case ServiceType::groq:
        return std::make_unique<Groq::ChatService>(key, model, config);
    case ServiceType::anthropic:
        return std::make_unique<Anthropic::ChatService>(key, model, config);
    case ServiceType::google:
        // Unlike the other cases, the model goes first and the key second here.
        return std::make_unique<Google::ChatService>(model, key, config);
    }
    // A type with no case above falls out of the switch and gives no service, the same as a
    // missing key.
    return nullptr;
}

// Every image model is built on the OpenAI client, whatever service type the catalogue gives it.
// Only the key comes from that type.
std::unique_ptr<AIImageService> makeImageService(const QString &key, const QString &model) {
    return std::make_unique<OpenAI::ImageService>(key, model);
}

std::unique_ptr<AIEmbeddingsServiceProtocol> makeEmbeddingsService(const QString &key,
                                                                   const QString &model) {
    return std::make_unique<OpenAI::EmbeddingsService>(key, model);
}

} // namespace

std::unique_ptr<AIChatService> chatService(const ProviderKeys &keys, const QString &identifier,
                                           const Config &config) {
    // chatModel returns a model for any identifier, so here only the key can make the lookup fail.
    const ChatModel model = chatModel(identifier);
    const std::optional<QString> key = apiKey(keys, model.serviceType);
    if (!key)
        return nullptr;
    return makeChatService(model.serviceType, *key, model.model, config);
}

std::unique_ptr<AIImageService> imageService(const ProviderKeys &keys, const QString &identifier) {
    // The image catalogue is consulted with the keys too, and an identifier it does not resolve
    // gives no service.
    const std::optional<ImageModel> model = imageModel(keys, identifier);
    if (!model)
        return nullptr;
    const std::optional<QString> key = apiKey(keys, model->serviceType);
    if (!key)
        return nullptr;
    return makeImageService(*key, model->model);
}

std::unique_ptr<AIEmbeddingsServiceProtocol> embeddingsService(const ProviderKeys &keys) {
    const std::optional<QString> key = apiKey(keys, ServiceType::openAI);
    if (!key)
        return nullptr;
    return makeEmbeddingsService(*key, QString::fromLatin1(embeddingsModel));
}

std::unique_ptr<AIChatService> chatService(const QString &identifier, const Config &config) {
    return chatService(ProviderKeys::current(), identifier, config);
}

std::unique_ptr<AIImageService> imageService(const QString &identifier) {
    return imageService(ProviderKeys::current(), identifier);
}

std::unique_ptr<AIEmbeddingsServiceProtocol> embeddingsService() {
    return embeddingsService(ProviderKeys::current());
}

// Each lambda calls an overload without keys, so the keys are read when a service is requested,
// not when the lookup is built.
ServiceLookup currentKeysServices() {
    return ServiceLookup{
        [](const QString &model, const Config &config) { return chatService(model, config); },
        [](const QString &model) { return imageService(model); },
        [] { return embeddingsService(); }};
}

} // namespace AIService
