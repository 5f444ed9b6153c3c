#include "engine/CoordinatorHelperExchange.h"

#include "engine/ChatServiceCoordinator.h"

CoordinatorHelperExchange::CoordinatorHelperExchange(
    std::weak_ptr<const ToolEnvironment> environment)
    : m_environment(std::move(environment)) {}

QCoro::Task<> CoordinatorHelperExchange::send(std::shared_ptr<Chat> chat, QString text,
                                              std::optional<QList<AIService::Tool>> tools,
                                              Cancellation cancellation) {
    // Held for the whole exchange, so the runner's owner may go while a helper still runs.
    const std::shared_ptr<const ToolEnvironment> environment = m_environment.lock();
    ChatServiceLookup lookup = environment ? environment->services.chat : ChatServiceLookup();
    ChatServiceCoordinator coordinator(std::move(chat), false, std::move(lookup), environment);
    co_await coordinator.send(std::move(text), std::move(tools), {}, std::move(cancellation));
}

std::shared_ptr<const ToolEnvironment>
CoordinatorHelperExchange::makeEnvironment(std::shared_ptr<const GPTTools> allTools,
                                           ServiceLookup services) {
    auto environment = std::make_shared<ToolEnvironment>();
    environment->allTools = std::move(allTools);
    environment->services = std::move(services);
    environment->helperExchange = std::make_shared<CoordinatorHelperExchange>(environment);
    return environment;
}
