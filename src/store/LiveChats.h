#pragma once

#include "core/chat/PersistentIdentifier.h"
#include "store/StoreChange.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <atomic>
#include <memory>

class Chat;
class ChatStore;

// The live chats of one store, by stored identifier: every window that shows a stored chat
// shows the one live chat of it, so that what one window changes the others see, and none
// writes a stale copy back over it. A chat stays listed while anything holds it. It also counts
// the windows showing each stored chat, so that one window's clean-up of an empty chat never
// deletes a chat another window shows. When the store deletes a chat, an exchange still running
// on its live chat is stopped. A chat with a change on its way to the file (queued, being tried
// or waiting for the file) stays loaded, though nothing else holds it: loaded again from the
// file it would lack that change.
class LiveChats final : public QObject {
    Q_OBJECT
public:
    // The stored chat's id as the store thread knows it; none (0) while the chat is being made.
    using ChatIdRef = std::shared_ptr<const std::atomic<qint64>>;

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

    // A change of the chat is handed to the store (on the GUI thread, as it is made), and the
    // store is done with changes: made, merged into a later copy, dropped, or lost with the file.
    void changeHandedOver(const ChatIdRef &chat);
    void changesDone(const QList<ChatIdRef> &chats);

    // The stored chats whose live chat is held while a change of it is on its way to the file:
    // the file may not show what the user did to them yet.
    QList<qint64> withChangesOnTheirWay() const;

    // How many stored chats it lists: those alive or shown, and any let go since it last looked.
    qsizetype size() const { return m_chats.size(); }

signals:
    // withChangesOnTheirWay() has changed.
    void changesOnTheirWayChanged();

private:
    struct Entry {
        std::weak_ptr<Chat> chat;
        // Set while a change of the chat is on its way to the file.
        std::shared_ptr<Chat> held;
        int windows = 0;
    };
    struct OnItsWay {
        ChatIdRef chat;
        int changes = 0;
    };

    void onStoreChange(qint64 chatId, StoreChange::Kind kind);
    void holdChangesOnTheirWay();
    // Drops the chats nothing holds and no window shows: a long session opens many.
    void dropExpired();

    QHash<qint64, Entry> m_chats;
    // The changes handed to the store and not done, by the chat's id cell (its id may not be
    // known yet when the change is made).
    QHash<const std::atomic<qint64> *, OnItsWay> m_onTheirWay;
};
