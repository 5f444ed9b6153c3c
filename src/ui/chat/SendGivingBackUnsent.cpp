#include "ui/chat/SendGivingBackUnsent.h"

#include "core/chat/Chat.h"

#include <QSet>

#include <algorithm>

namespace {

// Whether a send kept its user message: the chat holds a user message it did not hold before.
// The messages before are a copy of the chat's list that shares the chat's: while it is held, the
// chat's first change (the send's own user message) copies the list's pointers, one for each
// message of the chat. The user messages are compared only when asked, after a failure.
class KeptUserMessage final {
public:
    explicit KeptUserMessage(const Chat &chat)
        : m_before(chat.messages()) {}

    bool in(const Chat &chat) const {
        QSet<QString> before;
        for (const auto &message : m_before)
            if (message->role() == ChatRole::user)
                before.insert(message->id());
        const Chat::MessageList now = chat.messages();
        return std::any_of(now.cbegin(), now.cend(), [&before](const auto &message) {
            return message->role() == ChatRole::user && !before.contains(message->id());
        });
    }

private:
    Chat::MessageList m_before;
};

} // namespace

QCoro::Task<> sendGivingBackUnsent(std::shared_ptr<ChatSending> sending, QString text,
                                   ChatSending::Tools tools, FileAttachmentList attachments,
                                   Cancellation cancellation,
                                   std::function<bool(const QString &)> giveBack) {
    if (text.trimmed().isEmpty()) {
        co_await sending->send(std::nullopt, std::move(tools), {}, std::move(cancellation));
        co_return;
    }
    const KeptUserMessage kept(*sending->chat());
    try {
        co_await sending->send(text, std::move(tools), std::move(attachments),
                               std::move(cancellation));
    } catch (...) {
        const std::shared_ptr<Chat> chat = sending->chat();
        if (!kept.in(*chat)) {
            std::shared_ptr<ChatMessage> unsent = sending->takeUnsentPrompt();
            // A deleted chat is shown nowhere again, and stores nothing more.
            if (!giveBack(text) && !chat->isDeleted()) {
                // Stopped before its files were read: the text alone.
                if (!unsent)
                    unsent = std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, text);
                chat->appendMessage(unsent);
            }
        }
        throw;
    }
}
