#pragma once

#include "tools/HelperExchange.h"
#include "tools/ToolEnvironment.h"

#include <memory>

// Runs a tool's helper chat through a coordinator of its own: whole replies, the services and
// tools of the environment, dropped when the exchange ends.
class CoordinatorHelperExchange final : public HelperExchange {
public:
    // The environment is held weakly: it owns this runner.
    explicit CoordinatorHelperExchange(std::weak_ptr<const ToolEnvironment> environment);

    QCoro::Task<> send(std::shared_ptr<Chat> chat, QString text,
                       std::optional<QList<AIService::Tool>> tools,
                       Cancellation cancellation) override;
    QCoro::Task<> sendWithImages(std::shared_ptr<Chat> chat, QString text, QList<QUrl> images,
                                 Cancellation cancellation) override;

    // An environment whose helper exchanges run through this class.
    static std::shared_ptr<const ToolEnvironment>
    makeEnvironment(std::shared_ptr<const GPTTools> allTools, ServiceLookup services);

private:
    const std::weak_ptr<const ToolEnvironment> m_environment;
};
