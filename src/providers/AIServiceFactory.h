#pragma once

#include "core/service/AIChatService.h"
#include "core/service/AIEmbeddingsServiceProtocol.h"
#include "core/service/AIImageService.h"
#include "core/service/AIServiceChunk.h"
#include "core/service/AIServiceProviderKeys.h"
#include "core/service/ServiceLookup.h"

#include <QString>

#include <memory>
#include <optional>

// Turns a model identifier and the user's keys into a working service, made for one use and owned
// by the caller. None of these throws: a missing key (or a provider whose client is not part of
// this build) gives no service, and the caller reports the model as unsupported.
namespace AIService {

// The chat service for the model chatModel(identifier) resolves to, with that model's identifier
// (not the one asked for, when they differ) and `config` unchanged.
std::unique_ptr<AIChatService> chatService(const ProviderKeys &keys, const QString &identifier,
                                           const Config &config);

std::unique_ptr<AIImageService> imageService(const ProviderKeys &keys, const QString &identifier);

// OpenAI's embeddings with "text-embedding-3-small", the one embeddings model, when the OpenAI key
// is set.
std::unique_ptr<AIEmbeddingsServiceProtocol> embeddingsService(const ProviderKeys &keys);

// The same with the keys of the application's settings at the moment of the call.
std::unique_ptr<AIChatService> chatService(const QString &identifier, const Config &config);
std::unique_ptr<AIImageService> imageService(const QString &identifier);
std::unique_ptr<AIEmbeddingsServiceProtocol> embeddingsService();

// Lookups over the provider clients that read the application's keys on every call, so a key
// entered while the app runs is used by the next request.
ServiceLookup currentKeysServices();

} // namespace AIService
