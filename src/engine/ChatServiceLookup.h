#pragma once

#include "core/service/AIChatService.h"
#include "core/service/AIServiceChunk.h"

#include <QString>

#include <functional>
#include <memory>

// How the engine finds the chat service of a model: by default the factory with the user's
// current keys; tests put fakes in its place.
using ChatServiceLookup = std::function<std::unique_ptr<AIChatService>(
    const QString &model, const AIService::Config &config)>;

ChatServiceLookup defaultChatServiceLookup();
