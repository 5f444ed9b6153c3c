/*
 * Keeps, per chat number, the favourite flag the user gave from a list and the deletions made
 * there, until the store's file holds the same. One instance lives as a direct child of each
 * store, found or made by of(). setFavourite and setDeleted emit changed so every list redraws
 * that chat; fileHolds drops a flag once the file agrees, and takeFavourite hands it on to a live
 * chat. A Deleted change from the store forgets both.
 */
#include "app/ChatListChanges.h"

#include "store/ChatStore.h"

ChatListChanges &ChatListChanges::of(ChatStore &store) {
    if (auto *changes = store.findChild<ChatListChanges *>(QString(), Qt::FindDirectChildrenOnly))
        return *changes;
    return *new ChatListChanges(&store);
}

ChatListChanges::ChatListChanges(ChatStore *store)
    : QObject(store) {
    connect(store, &ChatStore::chatChanged, this, [this](qint64 chatId, StoreChange::Kind kind) {
        // Gone from the file: a later chat of the same number is another chat.
        if (kind == StoreChange::Kind::Deleted) {
            m_deleted.remove(chatId);
            m_favourites.remove(chatId);
        }
    });
}

void ChatListChanges::setFavourite(qint64 chatId, bool favourite) {
    m_favourites.insert(chatId, favourite);
    emit changed(chatId);
}

std::optional<bool> ChatListChanges::favourite(qint64 chatId) const {
    const auto found = m_favourites.constFind(chatId);
    return found == m_favourites.cend() ? std::nullopt : std::optional<bool>(*found);
}

void ChatListChanges::fileHolds(qint64 chatId, bool favourite) {
    const auto found = m_favourites.constFind(chatId);
    // A flag the file does not hold yet stays, as the write may still be waiting.
    if (found != m_favourites.cend() && *found == favourite)
        m_favourites.erase(found);
}

std::optional<bool> ChatListChanges::takeFavourite(qint64 chatId) {
    const std::optional<bool> given = favourite(chatId);
    m_favourites.remove(chatId);
    return given;
}

void ChatListChanges::setDeleted(qint64 chatId) {
    m_deleted.insert(chatId);
    emit changed(chatId);
}
