#pragma once

#include "core/chat/Chat.h"
#include "ui/chat/ChatSending.h"

#include <QCoroTimer>

#include <algorithm>
#include <chrono>

// A scripted coordinator: records every call; a held send or title waits for release() (or, when
// it honours cancellation, for its cancellation) before it goes on.
class FakeChatSending final : public ChatSending {
public:
    struct SendCall {
        std::optional<QString> text;
        Tools tools;
        FileAttachmentList attachments;
    };

    explicit FakeChatSending(std::shared_ptr<Chat> chat)
        : m_chat(std::move(chat)) {}

    std::shared_ptr<Chat> chat() const override { return m_chat; }

    QCoro::Task<> send(std::optional<QString> text, Tools tools, FileAttachmentList attachments,
                       Cancellation cancellation) override {
        sends.append({text, tools, attachments});
        if (text && !text->isEmpty())
            m_chat->appendMessage(
                std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, text));
        if (holdSends)
            co_await waitForRelease(cancellation);
        cancellation.throwIfCancelled();
        // As a message too long for the context window: it goes in, then leaves again.
        if (refuseMessage && text && !text->isEmpty()) {
            auto kept = m_chat->messages();
            m_unsent = kept.takeLast();
            m_chat->setMessages(kept);
            std::rethrow_exception(refuseMessage);
        }
        if (sendError)
            std::rethrow_exception(sendError);
        m_chat->appendMessage(
            std::make_shared<ChatMessage>(std::nullopt, ChatRole::assistant, QString("reply")));
    }

    std::shared_ptr<ChatMessage> takeUnsentPrompt() override { return std::exchange(m_unsent, {}); }

    QCoro::Task<std::optional<QString>> lastContextMessageID() override {
        ++markerCalls;
        co_return marker;
    }

    QCoro::Task<std::optional<QString>> generateTitle(Cancellation cancellation) override {
        ++titleCalls;
        if (holdTitle)
            co_await waitForRelease(cancellation);
        if (titleError)
            std::rethrow_exception(titleError);
        co_return title;
    }

    // Like the real one: the old reply stays until the new one comes, then is replaced.
    QCoro::Task<> regenerate(QString messageID, Tools tools, Cancellation cancellation) override {
        const auto messages = m_chat->messages();
        const auto found = std::find_if(messages.cbegin(), messages.cend(),
                                        [&](const auto &m) { return m->id() == messageID; });
        if (found == messages.cend())
            co_return;
        regenerations.append({messageID, tools});
        if (holdSends)
            co_await waitForRelease(cancellation);
        cancellation.throwIfCancelled();
        if (sendError)
            std::rethrow_exception(sendError);
        auto kept = m_chat->messages();
        const auto at = std::find_if(kept.cbegin(), kept.cend(),
                                     [&](const auto &m) { return m->id() == messageID; });
        if (at != kept.cend())
            kept.resize(at - kept.cbegin());
        kept.append(
            std::make_shared<ChatMessage>(std::nullopt, ChatRole::assistant, QString("reply")));
        m_chat->setMessages(kept);
    }

    void cancelToolCalls() override { ++toolCallCancels; }
    bool writesInto(const QString &messageID) const override { return writing.contains(messageID); }

    void release() { m_released = true; }

    bool holdSends = false;
    bool holdTitle = false;
    // A slow coordinator notices a cancellation only when it gets to its next step.
    bool honoursCancellation = true;
    std::exception_ptr sendError;
    std::exception_ptr refuseMessage;
    std::exception_ptr titleError;
    std::optional<QString> title;
    std::optional<QString> marker;
    // The messages the running exchange writes into, as the test sets them.
    QStringList writing;
    QList<SendCall> sends;
    QList<QPair<QString, Tools>> regenerations;
    int markerCalls = 0;
    int titleCalls = 0;
    int toolCallCancels = 0;
    // Calls waiting for release() right now.
    int held = 0;

private:
    // Polls: each held call goes on once released, or once cancelled when it honours that.
    QCoro::Task<> waitForRelease(Cancellation cancellation) {
        using namespace std::chrono_literals;
        ++held;
        while (!m_released && !(honoursCancellation && cancellation.isCancelled()))
            co_await QCoro::sleepFor(5ms);
        --held;
    }

    std::shared_ptr<Chat> m_chat;
    std::shared_ptr<ChatMessage> m_unsent;
    bool m_released = false;
};
