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
// writes a stale copy back over it. A chat stays listed while anything holds it. It also counts
// the windows showing each stored chat, so that one window's clean-up of an empty chat never
// deletes a chat another window shows. When the store deletes a chat, an exchange still running
// on its live chat is stopped. A chat whose changes the store's file has not taken yet stays
// loaded, though nothing else holds it: loaded again from the file it would lack them.
class LiveChats final : public QObject {
    Q_OBJECT
public:
    explicit LiveChats(ChatStore *store);

    // The live chat of the stored one, if anything still holds it.
    std::shared_ptr<Chat> find(const PersistentIdentifier &identifier) const;
    // Lists a freshly loaded chat, unless one loaded meanwhile is alive: then that one is the
    // chat to show, and the fresh one is dropped.
    std::shared_ptr<Chat> adopt(const PersistentIdentifier &identifier,
                                const std::shared_ptr<Chat> &loaded);

    // A window shows the stored chat from now on, or no more.
    void show(const PersistentIdentifier &identifier);
    void hide(const PersistentIdentifier &identifier);
    // How many windows show the stored chat now.
    int windowsShowing(const PersistentIdentifier &identifier) const;

    // How many stored chats it lists: those alive or shown, and any let go since it last looked.
    qsizetype size() const { return m_chats.size(); }

private:
    struct Entry {
        std::weak_ptr<Chat> chat;
        // Set while the chat has changes the file has not taken.
        std::shared_ptr<Chat> unsaved;
        int windows = 0;
    };

    void onStoreChange(qint64 chatId, StoreChange::Kind kind);
    void holdUnsaved(const QList<qint64> &chatIds);
    // Drops the chats nothing holds and no window shows: a long session opens many.
    void dropExpired();

    QHash<qint64, Entry> m_chats;
};
