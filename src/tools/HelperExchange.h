#pragma once

#include "core/service/AIServiceTool.h"
#include "core/util/AppError.h"
#include "core/util/Cancellation.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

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

    // The same with image files (PNG or JPEG) attached to the user message, for a model that is
    // to look at them. An exchange that cannot carry images refuses them.
    virtual QCoro::Task<> sendWithImages(std::shared_ptr<Chat> chat, QString text,
                                         QList<QUrl> images, Cancellation cancellation) {
        if (!images.isEmpty())
            throw AppError(QStringLiteral("Images can't be sent to a helper chat"));
        co_await send(std::move(chat), std::move(text), std::nullopt, std::move(cancellation));
    }
};
