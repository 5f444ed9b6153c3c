/*
 * Adapts a ChatServiceCoordinator to the ChatSending interface the chat view model works through.
 * Each call forwards unchanged to the one coordinator this object owns for its whole life, so the
 * tasks it returns come straight from that coordinator. The factory builds a new coordinator for
 * each chat it is handed. Only cancelToolCalls adds anything of its own: it lets the stop action
 * reach the tool round in progress.
 */
#include "ui/chat/CoordinatorSending.h"

#include "engine/ChatServiceCoordinator.h"
#include "tools/ToolCallsHandler.h"

CoordinatorSending::CoordinatorSending(std::unique_ptr<ChatServiceCoordinator> coordinator)
    : m_coordinator(std::move(coordinator)) {}

CoordinatorSending::~CoordinatorSending() = default;

ChatSendingFactory CoordinatorSending::factory(ChatServiceLookup lookup,
                                               std::shared_ptr<const ToolEnvironment> tools) {
    // The lookup and tool environment are captured once and shared by every coordinator made.
    return [lookup = std::move(lookup), tools = std::move(tools)](std::shared_ptr<Chat> chat) {
        return std::make_shared<CoordinatorSending>(
            std::make_unique<ChatServiceCoordinator>(std::move(chat), true, lookup, tools));
    };
}

std::shared_ptr<Chat> CoordinatorSending::chat() const {
    return m_coordinator->chat();
}

QCoro::Task<> CoordinatorSending::send(std::optional<QString> text, Tools tools,
                                       FileAttachmentList attachments, Cancellation cancellation) {
    return m_coordinator->send(std::move(text), std::move(tools), std::move(attachments),
                               std::move(cancellation));
}

std::shared_ptr<ChatMessage> CoordinatorSending::takeUnsentPrompt() {
    return m_coordinator->takeUnsentPrompt();
}

QCoro::Task<std::optional<QString>> CoordinatorSending::lastContextMessageID() {
    return m_coordinator->lastContextMessageID();
}

QCoro::Task<std::optional<QString>> CoordinatorSending::generateTitle(Cancellation cancellation) {
    return m_coordinator->generateTitle(std::move(cancellation));
}

QCoro::Task<> CoordinatorSending::regenerate(QString messageID, Tools tools,
                                             Cancellation cancellation) {
    return m_coordinator->regenerate(std::move(messageID), std::move(tools),
                                     std::move(cancellation));
}

void CoordinatorSending::cancelToolCalls() {
    // A null handler means no tool-call round is running, and then nothing is cancelled.
    if (const auto &round = m_coordinator->toolCallsHandler())
        round->cancel();
}

bool CoordinatorSending::writesInto(const QString &messageID) const {
    return m_coordinator->writesInto(messageID);
}
