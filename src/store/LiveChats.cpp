/*
 * Keeps one entry per stored row id: a weak pointer to the live chat, a count of the windows
 * showing it, and a strong hold while changes of it are on their way. changeHandedOver and
 * changesDone count the pending changes per id cell, and a hold is recomputed whenever a cell's
 * count starts or ends, or a chat is adopted. A Deleted notice clears that entry's chat and hold.
 */
#include "store/LiveChats.h"

#include "core/chat/Chat.h"
#include "store/ChatStore.h"

#include <utility>

LiveChats::LiveChats(ChatStore *store) {
    connect(store, &ChatStore::chatChanged, this, &LiveChats::onStoreChange);
}

std::shared_ptr<Chat> LiveChats::find(const PersistentIdentifier &identifier) const {
    // value() on an absent id gives an empty Entry, whose expired pointer locks to null.
    return m_chats.value(identifier.rowID).chat.lock();
}

std::shared_ptr<Chat> LiveChats::adopt(const PersistentIdentifier &identifier,
                                       const std::shared_ptr<Chat> &loaded) {
    if (std::shared_ptr<Chat> live = find(identifier))
        return live;
    dropExpired();
    if (loaded) {
        // find returned null just above, so any pointer this replaces had expired.
        m_chats[identifier.rowID].chat = loaded;
        // A chat kept in place makes changes before its id is known here.
        holdChangesOnTheirWay();
    }
    return loaded;
}

void LiveChats::show(const PersistentIdentifier &identifier) {
    dropExpired();
    ++m_chats[identifier.rowID].windows;
}

void LiveChats::hide(const PersistentIdentifier &identifier) {
    const auto entry = m_chats.find(identifier.rowID);
    if (entry == m_chats.end() || entry->windows <= 0)
        return;
    --entry->windows;
}

int LiveChats::windowsShowing(const PersistentIdentifier &identifier) const {
    return m_chats.value(identifier.rowID).windows;
}

void LiveChats::dropExpired() {
    m_chats.removeIf([](const QHash<qint64, Entry>::iterator &entry) {
        // A held chat stays alive through its hold, so held entries are never dropped here.
        return entry->windows <= 0 && entry->chat.expired();
    });
}

void LiveChats::onStoreChange(qint64 chatId, StoreChange::Kind kind) {
    if (kind != StoreChange::Kind::Deleted)
        return;
    const auto entry = m_chats.find(chatId);
    if (entry == m_chats.end())
        return;
    // The record is gone: a later load of the number is another chat. The windows showing it
    // let it go themselves.
    entry->held.reset();
    // Clearing the pointer makes find() miss this id from now on; the entry itself goes in a later
    // dropExpired() once no window shows it.
    const std::shared_ptr<Chat> chat = std::exchange(entry->chat, {}).lock();
    if (!chat)
        return;
    chat->markDeleted();
    // Nothing it answers could be kept any more.
    if (chat->isResponding())
        chat->stopResponding();
}

void LiveChats::changeHandedOver(const ChatIdRef &chat) {
    OnItsWay &onItsWay = m_onTheirWay[chat.get()];
    onItsWay.chat = chat;
    // Only a cell's first pending change can alter the holds. For example, two changes of one chat
    // give a count of 2 but a single recompute.
    if (++onItsWay.changes == 1)
        holdChangesOnTheirWay();
}

void LiveChats::changesDone(const QList<ChatIdRef> &chats) {
    bool released = false;
    for (const ChatIdRef &chat : chats) {
        const auto onItsWay = m_onTheirWay.find(chat.get());
        if (onItsWay == m_onTheirWay.end())
            continue;
        // Cells never counted here are skipped. The hold goes only when the count reaches zero:
        // after the first of two changes is done the count is 1 and nothing is released.
        if (--onItsWay->changes <= 0) {
            m_onTheirWay.erase(onItsWay);
            released = true;
        }
    }
    if (released)
        holdChangesOnTheirWay();
}

void LiveChats::holdChangesOnTheirWay() {
    QList<qint64> chatIds;
    for (const OnItsWay &onItsWay : std::as_const(m_onTheirWay))
        if (const qint64 chatId = onItsWay.chat->load())
            chatIds.append(chatId);
    // A hold let go may be a chat's last: the chat goes once the registry is consistent again.
    QList<std::shared_ptr<Chat>> released;
    bool changed = false;
    for (auto entry = m_chats.begin(); entry != m_chats.end(); ++entry) {
        // An expired chat locks to null, so it is never held again.
        std::shared_ptr<Chat> hold = chatIds.contains(entry.key()) ? entry->chat.lock() : nullptr;
        if (entry->held != hold) {
            // The holds let go live in `released` until the function returns, after the signal, so
            // no chat's destruction runs during this loop.
            released.append(std::exchange(entry->held, std::move(hold)));
            changed = true;
        }
    }
    if (changed)
        emit changesOnTheirWayChanged();
}

QList<qint64> LiveChats::withChangesOnTheirWay() const {
    QList<qint64> chatIds;
    for (auto entry = m_chats.cbegin(); entry != m_chats.cend(); ++entry)
        if (entry->held)
            chatIds.append(entry.key());
    return chatIds;
}
