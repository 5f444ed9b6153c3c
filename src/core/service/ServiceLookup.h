#pragma once

#include "core/service/AIChatService.h"
#include "core/service/AIEmbeddingsServiceProtocol.h"
#include "core/service/AIImageService.h"
#include "core/service/AIServiceChunk.h"

#include <QString>

#include <functional>
#include <memory>

// How the layers above find a working service without knowing the providers: the application
// installs lookups over the provider clients and the user's keys; tests put fakes in their place.
// An empty lookup, like a lookup that answers none, means no service (a missing key).
using ChatServiceLookup = std::function<std::unique_ptr<AIChatService>(
    const QString &model, const AIService::Config &config)>;
using ImageServiceLookup = std::function<std::unique_ptr<AIImageService>(const QString &model)>;
using EmbeddingsServiceLookup = std::function<std::unique_ptr<AIEmbeddingsServiceProtocol>()>;

struct ServiceLookup {
    ChatServiceLookup chat;
    ImageServiceLookup image;
    EmbeddingsServiceLookup embeddings;
};
