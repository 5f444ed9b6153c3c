/*
 * Runs a tool's helper chat through a short-lived, non-streaming ChatServiceCoordinator that is
 * built for each call and dropped when the send ends. The services and tools come from a
 * ToolEnvironment. The environment owns this runner while the runner holds it only weakly, so each
 * send locks it first. makeEnvironment builds the environment and its runner together.
 */
#include "engine/CoordinatorHelperExchange.h"

#include "engine/ChatServiceCoordinator.h"
#include "knowledge/FileAttachment.h"

#include <QCoroSignal>

CoordinatorHelperExchange::CoordinatorHelperExchange(
    std::weak_ptr<const ToolEnvironment> environment)
    : m_environment(std::move(environment)) {}

QCoro::Task<> CoordinatorHelperExchange::send(std::shared_ptr<Chat> chat, QString text,
                                              std::optional<QList<AIService::Tool>> tools,
                                              Cancellation cancellation) {
    // Held for the whole exchange, so the runner's owner may go while a helper still runs.
    const std::shared_ptr<const ToolEnvironment> environment = m_environment.lock();
    // If the environment is gone, the lookup is empty, so every request fails as an unsupported
    // model and no tool gets a result.
    ChatServiceLookup lookup = environment ? environment->services.chat : ChatServiceLookup();
    // Passing false makes the requests one-shot, so the helper chat gets whole replies.
    ChatServiceCoordinator coordinator(std::move(chat), false, std::move(lookup), environment);
    co_await coordinator.send(std::move(text), std::move(tools), {}, std::move(cancellation));
}

QCoro::Task<> CoordinatorHelperExchange::sendWithImages(std::shared_ptr<Chat> chat, QString text,
                                                        QList<QUrl> images,
                                                        Cancellation cancellation) {
    const std::shared_ptr<const ToolEnvironment> environment = m_environment.lock();
    FileAttachmentList attachments;
    // The pictures are waited on one after another, and a stop is checked after each one has
    // loaded.
    for (const QUrl &image : images) {
        auto attachment = FileAttachment::create(image);
        // A picture still loading would be left out of the message.
        while (attachment->isLoading())
            co_await qCoro(attachment.get(), &FileAttachment::isLoadingChanged);
        cancellation.throwIfCancelled();
        attachments.append(std::move(attachment));
    }
    ChatServiceLookup lookup = environment ? environment->services.chat : ChatServiceLookup();
    ChatServiceCoordinator coordinator(std::move(chat), false, std::move(lookup), environment);
    co_await coordinator.send(std::move(text), std::nullopt, std::move(attachments),
                              std::move(cancellation));
}

std::shared_ptr<const ToolEnvironment>
CoordinatorHelperExchange::makeEnvironment(std::shared_ptr<const GPTTools> allTools,
                                           ServiceLookup services) {
    auto environment = std::make_shared<ToolEnvironment>();
    environment->allTools = std::move(allTools);
    environment->services = std::move(services);
    // The runner gets a weak reference to its own environment, so the strong reference held by the
    // environment forms no cycle.
    environment->helperExchange = std::make_shared<CoordinatorHelperExchange>(environment);
    return environment;
}
