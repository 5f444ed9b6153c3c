#pragma once

#include "core/service/AIServiceChatResponse.h"
#include "core/service/AIServiceMessage.h"
#include "core/service/AIServiceResponeSequence.h"
#include "core/service/AIServiceTool.h"
#include "core/util/Cancellation.h"

#include <QCoroTask>
#include <QList>

#include <optional>

// What every chat service offers the conversation engine: a conversation sent for one whole reply,
// or for a stream of reply chunks. A service is made for one exchange (AIService::chatService) and
// dropped after it.
//
// Arguments are taken by value: both operations are coroutines and must own what they read after
// their first suspension. `tools` absent or empty means no tools; `maxTokens` absent means the
// provider's default. The cancellation is consulted at every await point; once cancelled, the
// operation (or the stream, when next advanced) throws CancelledError. Overrides repeat the
// default argument so that calls through a concrete type read the same.
//
// What the service cannot send (files the model does not take, a key that cannot go into a
// header) it refuses before it sends anything and before it first waits: sendMessage ends at once
// with the error, sendMessageStream throws it. The engine takes a request that got past that
// point for one that went out.
class AIChatService {
public:
    virtual ~AIChatService() = default;

    virtual QCoro::Task<AIService::ChatResponse>
    sendMessage(QList<AIService::Message> messages, std::optional<QList<AIService::Tool>> tools,
                std::optional<qint64> maxTokens,
                Cancellation cancellation = Cancellation::none()) = 0;

    // Sends nothing before the caller starts iterating; a refusal is thrown here, other failures
    // to build the request may be thrown here or from the first advance of the stream.
    virtual AIServiceResponeSequence
    sendMessageStream(QList<AIService::Message> messages,
                      std::optional<QList<AIService::Tool>> tools, std::optional<qint64> maxTokens,
                      Cancellation cancellation = Cancellation::none()) = 0;
};
