#include "app/StoreChats.h"

#include "app/ChatListChanges.h"

#include "core/chat/Chat.h"
#include "store/ChatStore.h"

#include <QCoroFuture>

StoreChats::StoreChats(ChatStore *store)
    : m_store(store) {}

// Awaited futures are held in named variables: g++ 12 can end an awaited temporary's life
// before the coroutine resumes. The coroutines use a copy of the store pointer only: the
// StoreChats object may be gone when they resume.
QCoro::Task<std::optional<PersistentIdentifier>> StoreChats::createChat() {
    const QPointer<ChatStore> store = m_store;
    if (!store)
        co_return std::nullopt;
    QFuture<qint64> creating = store->createChat();
    const qint64 chatId = co_await creating;
    co_return PersistentIdentifier{chatId};
}

QCoro::Task<std::optional<PersistentIdentifier>> StoreChats::keep(std::shared_ptr<Chat> chat) {
    const QPointer<ChatStore> store = m_store;
    if (!store || !chat)
        co_return std::nullopt;
    // The store copies the chat's values now, before the first suspension.
    QFuture<qint64> keeping = store->keep(*chat);
    store->keepsNotMade().started(chat, keeping);
    const qint64 chatId = co_await keeping;
    co_return PersistentIdentifier{chatId};
}

QCoro::Task<std::optional<PersistentIdentifier>>
StoreChats::keepInPlace(std::shared_ptr<Chat> chat) {
    const QPointer<ChatStore> store = m_store;
    if (!store || !chat)
        co_return std::nullopt;
    QFuture<qint64> keeping = store->keepInPlace(*chat);
    store->keepsNotMade().started(chat, keeping);
    try {
        const qint64 chatId = co_await keeping;
        if (store)
            store->liveChats().adopt(PersistentIdentifier{chatId}, chat);
        co_return PersistentIdentifier{chatId};
    } catch (const StoreError &) {
        chat->setPersistantBacking(nullptr);
        throw;
    }
}

QCoro::Task<std::shared_ptr<Chat>> StoreChats::openChat(PersistentIdentifier identifier) {
    const QPointer<ChatStore> store = m_store;
    if (!store)
        co_return std::shared_ptr<Chat>();
    // A chat another window shows already is that window's live chat, not a second copy.
    if (std::shared_ptr<Chat> live = store->liveChats().find(identifier))
        co_return live;
    QCoro::Task<std::shared_ptr<Chat>> opening = store->openChat(identifier);
    std::shared_ptr<Chat> chat = co_await opening;
    if (!store || !chat)
        co_return chat;
    std::shared_ptr<Chat> live = store->liveChats().adopt(identifier, chat);
    // A star given from a list that the file has not taken yet: the chat carries it from now
    // on, as it carries its own changes.
    if (const std::optional<bool> favourite =
            ChatListChanges::of(*store).takeFavourite(identifier.rowID);
        favourite && live && live->isFavourite() != *favourite)
        live->setIsFavourite(*favourite);
    co_return live;
}

QCoro::Task<std::optional<qint64>> StoreChats::messageCount(PersistentIdentifier identifier) {
    const QPointer<ChatStore> store = m_store;
    if (!store)
        co_return std::nullopt;
    QFuture<std::optional<qint64>> counting = store->messageCount(identifier.rowID);
    try {
        const std::optional<qint64> count = co_await counting;
        co_return count;
    } catch (const StoreError &) {
        co_return std::nullopt;
    }
}

QCoro::Task<bool> StoreChats::deleteIfEmpty(PersistentIdentifier identifier) {
    const QPointer<ChatStore> store = m_store;
    if (!store)
        co_return false;
    QFuture<bool> deleting = store->deleteIfEmpty(identifier.rowID);
    try {
        const bool deleted = co_await deleting;
        co_return deleted;
    } catch (const StoreError &) {
        co_return false;
    }
}
