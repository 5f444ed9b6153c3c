#pragma once

#include "core/service/AIServiceErrorMessage.h"
#include "core/service/AIServiceMessage.h"

#include <optional>

namespace AIService {

// The whole reply of AIChatService::sendMessage. The chat services leave `error` absent and throw
// instead; a consumer still treats a present `error` as a failure.
struct ChatResponse {
    std::optional<Message> message;
    std::optional<ErrorMessage> error;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
};

} // namespace AIService
