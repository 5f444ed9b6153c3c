#pragma once

#include "core/chat/PersistentIdentifier.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>
#include <optional>

class Chat;
#include "store/ChatStore.h"

// What a main window asks of the chat store: new, kept, opened, counted and deleted chats.
// Opening and counting read aside, never behind a write that waits for another program's lock:
// they see what the file holds, while a chat with changes on their way is the live chat itself.
// The deletion of an empty chat is queued behind every write handed to the store before it.
class StoreChats final {
public:
    explicit StoreChats(ChatStore *store);

    ChatStore *store() const { return m_store.data(); }

    // The new chat's identifier; nothing when the store is gone. The store's failure to make it
    // is thrown (StoreError): the store leaves telling the user of it to the caller.
    QCoro::Task<std::optional<PersistentIdentifier>> createChat();
    // Stores a copy of the live chat, taken at the moment of the call; fails as createChat().
    // Until the file takes it, the keep is one of the store's keeps not made: the store makes it
    // once more as it closes.
    QCoro::Task<std::optional<PersistentIdentifier>> keep(std::shared_ptr<Chat> chat);
    // Makes the live chat itself the stored chat: what changes in it from the moment of the
    // call on (a reply still coming in) is stored too, and every window that opens the stored
    // chat shows this live chat. A chat the store could not keep is temporary again, and the
    // failure is thrown as createChat() throws it. A keep not made yet is the store's as keep()
    // says.
    QCoro::Task<std::optional<PersistentIdentifier>> keepInPlace(std::shared_ptr<Chat> chat);
    // The live chat of a stored one, saving its later changes; nothing when no such chat exists.
    // Every window asking for the same stored chat gets the same live chat while one holds it.
    // A chat that could not be read is thrown (StoreError): it is not gone, and the store has
    // told the user.
    QCoro::Task<std::shared_ptr<Chat>> openChat(PersistentIdentifier identifier);
    // The number of stored messages; nothing when no such chat exists.
    QCoro::Task<std::optional<qint64>> messageCount(PersistentIdentifier identifier);
    // Deletes the chat if it holds no message, in the file or still waiting for it; whether it
    // did. A failure deletes nothing.
    QCoro::Task<bool> deleteIfEmpty(PersistentIdentifier identifier);

private:
    QPointer<ChatStore> m_store;
};
