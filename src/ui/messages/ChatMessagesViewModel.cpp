#include "ui/messages/ChatMessagesViewModel.h"

#include <QHash>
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
    // Counted while the chat opens, so that the first message sent does not pay for it.
    m_seen = all;
    m_seenIDCounts.clear();
    for (const auto &m : all)
        ++m_seenIDCounts[m->id()];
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
    const Chat::MessageList before = old.value_or(Chat::MessageList{});
    // The ids of `before` come from the index of the list last seen when that is the list
    // given now (the usual case: each change follows the previous one), else they are counted.
    if (!sameMembers(before, m_seen)) {
        m_seenIDCounts.clear();
        for (const auto &m : before)
            ++m_seenIDCounts[m->id()];
    }
    // Only the tails after the head both lists share can differ; a head member's id is in both.
    const qsizetype common = qMin(before.size(), current->size());
    qsizetype head = 0;
    while (head < common && before.at(head) == current->at(head))
        ++head;

    QHash<QString, qsizetype> lostCounts;
    for (qsizetype i = head; i < before.size(); ++i)
        ++lostCounts[before.at(i)->id()];
    QSet<QString> currentTailIDs;
    for (qsizetype i = head; i < current->size(); ++i)
        currentTailIDs.insert(current->at(i)->id());

    Chat::MessageList window = m_messages;
    for (qsizetype i = head; i < current->size(); ++i) {
        if (!m_seenIDCounts.contains(current->at(i)->id()))
            window.append(current->at(i));
    }
    QSet<QString> removed;
    for (auto lost = lostCounts.cbegin(); lost != lostCounts.cend(); ++lost) {
        const bool inHead = m_seenIDCounts.value(lost.key()) > lost.value();
        if (!inHead && !currentTailIDs.contains(lost.key()))
            removed.insert(lost.key());
    }
    if (!removed.isEmpty())
        window.removeIf([&](const auto &m) { return removed.contains(m->id()); });

    for (auto lost = lostCounts.cbegin(); lost != lostCounts.cend(); ++lost) {
        qsizetype &count = m_seenIDCounts[lost.key()];
        count -= lost.value();
        if (count <= 0)
            m_seenIDCounts.remove(lost.key());
    }
    for (qsizetype i = head; i < current->size(); ++i)
        ++m_seenIDCounts[current->at(i)->id()];
    m_seen = *current;
    setMessages(window);
}

bool ChatMessagesViewModel::sameMembers(const Chat::MessageList &a, const Chat::MessageList &b) {
    if (a.size() != b.size())
        return false;
    if (a.constData() == b.constData())
        return true;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i) != b.at(i))
            return false;
    }
    return true;
}
