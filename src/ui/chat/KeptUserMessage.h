#pragma once

#include "core/chat/Chat.h"

#include <QSet>
#include <QString>

// Whether a send kept its user message in the chat. A send stopped or refused before that (a
// message too long for the context window goes in and leaves again) gives its text back to the
// prompt, so nothing typed is lost.
class KeptUserMessage final {
public:
    explicit KeptUserMessage(const Chat &chat)
        : m_before(userMessageIDs(chat)) {}

    bool in(const Chat &chat) const { return !userMessageIDs(chat).subtract(m_before).isEmpty(); }

private:
    static QSet<QString> userMessageIDs(const Chat &chat) {
        QSet<QString> ids;
        for (const auto &message : chat.messages())
            if (message->role() == ChatRole::user)
                ids.insert(message->id());
        return ids;
    }

    QSet<QString> m_before;
};
