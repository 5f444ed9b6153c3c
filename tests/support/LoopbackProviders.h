/*
 * Builds the chat-service lookup for tests that talk to a loopback server. For each model
 * identifier it finds the model's provider and name in the service catalogue and reads the key
 * stored for that provider. It then makes that provider's real client, aimed at the given URL.
 */
#pragma once

#include "core/service/AIServiceCatalogue.h"
#include "core/service/AIServiceProviderKeys.h"
#include "core/service/ServiceLookup.h"
#include "providers/anthropic/AnthropicChatService.h"
#include "providers/google/GoogleChatService.h"
#include "providers/groq/GroqChatService.h"
#include "providers/openai/OpenAIChatService.h"

#include <QUrl>

#include <memory>

// The real provider clients, each pointed at a loopback server, behind the keys the user set.
inline ChatServiceLookup providersAt(const QUrl &url) {
    return [url](const QString &identifier,
                 const AIService::Config &config) -> std::unique_ptr<AIChatService> {
        const AIService::ChatModel model = AIService::chatModel(identifier);
        const QString key = AIService::ProviderKeys::current().key(model.serviceType);
        // A provider with no stored key yields no service, and no client is made.
        if (key.isEmpty())
            return nullptr;
        switch (model.serviceType) {
        case AIService::ServiceType::openAI:
            return std::make_unique<OpenAI::ChatService>(key, model.model, config, url);
        case AIService::ServiceType::groq:
            return std::make_unique<Groq::ChatService>(key, model.model, config, url);
        case AIService::ServiceType::anthropic:
            return std::make_unique<Anthropic::ChatService>(key, model.model, config, url);
        case AIService::ServiceType::google:
            // The Google client takes the model name before the key, unlike the other three.
            return std::make_unique<Google::ChatService>(model.model, key, config, url);
        }
        // Reached only for a service type that none of the four cases names.
        return nullptr;
    };
}
