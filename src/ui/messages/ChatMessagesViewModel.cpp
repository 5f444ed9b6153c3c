#include "ui/messages/ChatMessagesViewModel.h"

#include <QSet>

ChatMessagesViewModel::ChatMessagesViewModel(QObject *parent)
    : QObject(parent) {}

void ChatMessagesViewModel::setMessages(const Chat::MessageList &messages) {
    m_messages = messages;
    emit messagesChanged();
}

void ChatMessagesViewModel::load(const std::shared_ptr<Chat> &chat) {
    m_chat = chat;
    const Chat::MessageList all = chat->messages();
    const Chat::MessageList window = all.mid(qMax<qsizetype>(0, all.size() - loadLimit));
    m_lastItemToLoad =
        window.isEmpty() ? std::nullopt : std::optional<QString>(window.last()->id());
    m_page = 1;
    m_lastTopItemID.reset();
    setMessages(window);
}

void ChatMessagesViewModel::loadMore() {
    if (!m_chat)
        return;
    ++m_page;
    m_lastTopItemID =
        m_messages.isEmpty() ? std::nullopt : std::optional<QString>(m_messages.first()->id());
    const Chat::MessageList all = m_chat->messages();
    const qsizetype count = m_messages.size() + loadLimit;
    const Chat::MessageList window = all.mid(qMax<qsizetype>(0, all.size() - count));
    if (m_lastTopItemID) {
        for (qsizetype i = 0; i < window.size(); ++i) {
            if (window[i]->id() == *m_lastTopItemID) {
                if (i > 0)
                    m_lastItemToLoad = window[i - 1]->id();
                break;
            }
        }
    } else if (!window.isEmpty()) {
        // No previous top to keep: the newest row of the new window ends the batch, so the
        // list always leaves its loading state.
        m_lastItemToLoad = window.last()->id();
    }
    setMessages(window);
}

void ChatMessagesViewModel::update(const std::optional<Chat::MessageList> &old,
                                   const std::optional<Chat::MessageList> &current) {
    if (!current)
        return;
    QSet<QString> oldIds;
    for (const auto &m : old.value_or(Chat::MessageList{}))
        oldIds.insert(m->id());
    QSet<QString> newIds;
    for (const auto &m : *current)
        newIds.insert(m->id());
    Chat::MessageList window = m_messages;
    for (const auto &m : *current) {
        if (!oldIds.contains(m->id()))
            window.append(m);
    }
    QSet<QString> removed;
    for (const QString &id : oldIds) {
        if (!newIds.contains(id))
            removed.insert(id);
    }
    window.removeIf([&](const auto &m) { return removed.contains(m->id()); });
    setMessages(window);
}
