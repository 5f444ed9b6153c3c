#pragma once

#include "core/service/ServiceLookup.h"
#include "tools/ToolEnvironment.h"
#include "ui/chat/ChatSending.h"

#include <memory>

class ChatServiceCoordinator;

// The chat window's hold on a real coordinator: exchanges stream, and the stop action reaches the
// tool round in progress.
class CoordinatorSending final : public ChatSending {
public:
    explicit CoordinatorSending(std::unique_ptr<ChatServiceCoordinator> coordinator);
    ~CoordinatorSending() override;

    // Makes a streaming coordinator per chat, finding services through `lookup` and running tool
    // calls in `tools`.
    static ChatSendingFactory factory(ChatServiceLookup lookup,
                                      std::shared_ptr<const ToolEnvironment> tools);

    std::shared_ptr<Chat> chat() const override;
    QCoro::Task<> send(std::optional<QString> text, Tools tools, FileAttachmentList attachments,
                       Cancellation cancellation) override;
    std::shared_ptr<ChatMessage> takeUnsentPrompt() override;
    QCoro::Task<std::optional<QString>> lastContextMessageID() override;
    QCoro::Task<std::optional<QString>> generateTitle(Cancellation cancellation) override;
    QCoro::Task<> regenerate(QString messageID, Tools tools, Cancellation cancellation) override;
    void cancelToolCalls() override;
    bool writesInto(const QString &messageID) const override;

private:
    const std::unique_ptr<ChatServiceCoordinator> m_coordinator;
};
