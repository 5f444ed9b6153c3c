#pragma once

#include "core/chat/PersistentIdentifier.h"
#include "store/StoreChange.h"

#include <QHash>
#include <QObject>

#include <memory>

class Chat;
class ChatStore;

// The live chats of one store, by stored identifier: every window that shows a stored chat
// shows the one live chat of it, so that what one window changes the others see, and none
// writes a stale copy back over it. A chat stays listed while anything holds it. When the store
// deletes a chat, an exchange still running on its live chat is stopped.
class LiveChats final : public QObject {
    Q_OBJECT
public:
    // The registry of `store`, made on first use; it lives as long as the store.
    static LiveChats *of(ChatStore *store);

    // The live chat of the stored one, if any window still holds it.
    std::shared_ptr<Chat> find(const PersistentIdentifier &identifier) const;
    // Lists a freshly loaded chat, unless one loaded meanwhile is alive: then that one is the
    // chat to show, and the fresh one is dropped.
    std::shared_ptr<Chat> adopt(const PersistentIdentifier &identifier,
                                const std::shared_ptr<Chat> &loaded);

private:
    explicit LiveChats(ChatStore *store);
    void onStoreChange(qint64 chatId, StoreChange::Kind kind);

    QHash<qint64, std::weak_ptr<Chat>> m_chats;
};
