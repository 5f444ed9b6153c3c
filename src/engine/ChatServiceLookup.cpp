/*
 * Each lookup reads the provider keys current at that moment, not the keys held when it was made.
 */
#include "engine/ChatServiceLookup.h"

#include "core/service/AIServiceFactory.h"

ChatServiceLookup defaultChatServiceLookup() {
    return [](const QString &model, const AIService::Config &config) {
        return AIService::chatService(AIService::ProviderKeys::current(), model, config);
    };
}
