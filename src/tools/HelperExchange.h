#pragma once

#include "core/service/AIServiceTool.h"
#include "core/util/Cancellation.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class Chat;

// Runs a whole exchange of a helper chat that a tool made for itself (whole replies, its own tool
// rounds included), for tools that ask another model to do part of their work. The exchange
// engine implements it; the tools only see this.
class HelperExchange {
public:
    virtual ~HelperExchange() = default;

    // Sends `text` as a new user message of `chat` offering `tools`, and returns when a reply asks
    // for no tool. Throws what the exchange throws, CancelledError included.
    virtual QCoro::Task<> send(std::shared_ptr<Chat> chat, QString text,
                               std::optional<QList<AIService::Tool>> tools,
                               Cancellation cancellation) = 0;
};
