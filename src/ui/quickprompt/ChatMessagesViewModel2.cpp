/*
 * Keeps the message list's state apart from its widgets. showChat restarts the layout count when
 * the chat's id changes, rowAppeared counts rows and marks the list loaded once the chat's last
 * message shows, and setBottomVisible decides whether those appearances ask for a scroll to the
 * bottom.
 */
#include "ui/quickprompt/ChatMessagesViewModel2.h"

#include "core/chat/Chat.h"

ChatMessagesViewModel2::ChatMessagesViewModel2(QObject *parent)
    : QObject(parent) {}

bool ChatMessagesViewModel2::showChat(const std::shared_ptr<Chat> &chat) {
    if (!m_seenChat) {
        m_seenChat = true;
        m_chat = chat;
        emit chatChanged();
        return false;
    }
    // Two null chats count as the same, and a null and a non-null one differ; otherwise only the
    // ids are compared, so a new object for the same chat changes nothing.
    const bool same = (!chat && !m_chat) || (chat && m_chat && chat->id() == m_chat->id());
    if (same)
        return false;
    m_loadedMessageCounter = 0;
    setLoaded(false);
    m_chat = chat;
    m_scrollToBottom = true;
    emit chatChanged();
    return true;
}

bool ChatMessagesViewModel2::rowAppeared(const QString &messageId) {
    // Every appearance counts, so a row that is scrolled back into view raises the counter again.
    ++m_loadedMessageCounter;
    if (m_chat && !m_chat->messages().isEmpty() && m_chat->messages().last()->id() == messageId &&
        !m_loaded)
        setLoaded(true);
    emit loadedMessageCounterChanged(m_loadedMessageCounter);
    return m_scrollToBottom;
}

void ChatMessagesViewModel2::setBottomVisible(bool visible) {
    m_scrollToBottom = visible;
}

bool ChatMessagesViewModel2::showsMarker(const std::optional<QString> &lastContextMessageID,
                                         const QString &messageId) {
    return lastContextMessageID && *lastContextMessageID == messageId;
}

void ChatMessagesViewModel2::setLoaded(bool loaded) {
    if (m_loaded == loaded)
        return;
    m_loaded = loaded;
    emit loadedChanged(loaded);
}
