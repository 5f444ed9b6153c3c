/*
 * Keeps, per store, one weakly held live chat for each stored row id; the registry is made lazily
 * as the store's child and listens to its change signal. A deletion unlists the chat, marks it
 * deleted and stops it responding.
 */
#include "app/LiveChats.h"

#include "core/chat/Chat.h"
#include "store/ChatStore.h"

LiveChats::LiveChats(ChatStore *store)
    : QObject(store) {
    connect(store, &ChatStore::chatChanged, this, &LiveChats::onStoreChange);
}

LiveChats *LiveChats::of(ChatStore *store) {
    if (!store)
        return nullptr;
    // Reusing the direct child keeps one registry per store, since the constructor parents each
    // new one to that store.
    if (auto *registry = store->findChild<LiveChats *>(QString(), Qt::FindDirectChildrenOnly))
        return registry;
    return new LiveChats(store);
}

std::shared_ptr<Chat> LiveChats::find(const PersistentIdentifier &identifier) const {
    return m_chats.value(identifier.rowID).lock();
}

std::shared_ptr<Chat> LiveChats::adopt(const PersistentIdentifier &identifier,
                                       const std::shared_ptr<Chat> &loaded) {
    if (std::shared_ptr<Chat> live = find(identifier))
        return live;
    // A null load is returned but never listed; an expired entry for the id is overwritten.
    if (loaded)
        m_chats.insert(identifier.rowID, loaded);
    return loaded;
}

void LiveChats::onStoreChange(qint64 chatId, StoreChange::Kind kind) {
    if (kind != StoreChange::Kind::Deleted)
        return;
    const std::shared_ptr<Chat> chat = m_chats.take(chatId).lock();
    if (!chat)
        return;
    chat->markDeleted();
    // Nothing it answers could be kept any more.
    chat->stopResponding();
}
