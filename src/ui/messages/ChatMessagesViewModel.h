#pragma once

#include "core/chat/Chat.h"

#include <QHash>
#include <QObject>

#include <memory>
#include <optional>

// The window of a chat's messages that the list shows: the newest 20 at first, 20 older ones
// more on each request, plus every message added later. UI-free.
class ChatMessagesViewModel final : public QObject {
    Q_OBJECT
public:
    static constexpr int loadLimit = 20;

    explicit ChatMessagesViewModel(QObject *parent = nullptr);

    std::shared_ptr<Chat> chat() const { return m_chat; }
    const Chat::MessageList &messages() const { return m_messages; }
    int page() const { return m_page; }
    std::optional<QString> lastTopItemID() const { return m_lastTopItemID; }
    std::optional<QString> lastItemToLoad() const { return m_lastItemToLoad; }

    void load(const std::shared_ptr<Chat> &chat);
    void loadMore();
    // Appends the messages gained and drops those lost, compared by id.
    void update(const std::optional<Chat::MessageList> &old,
                const std::optional<Chat::MessageList> &current);

signals:
    void messagesChanged();

private:
    void setMessages(const Chat::MessageList &messages);
    static bool sameMembers(const Chat::MessageList &a, const Chat::MessageList &b);

    std::shared_ptr<Chat> m_chat;
    Chat::MessageList m_messages;
    int m_page = 1;
    std::optional<QString> m_lastTopItemID;
    std::optional<QString> m_lastItemToLoad;
    // The `current` list of the last update and how many of its members carry each id.
    Chat::MessageList m_seen;
    QHash<QString, qsizetype> m_seenIDCounts;
};
