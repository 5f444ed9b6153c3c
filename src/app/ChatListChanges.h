#pragma once

#include <QHash>
#include <QObject>
#include <QSet>

#include <optional>

class ChatStore;

// What the chat lists changed in stored chats that no window holds (a star, a deletion) while
// the store's file has not taken it: every list of the store shows such a chat as the user left
// it, a list opened meanwhile too, until the file holds the same. A chat that a window holds
// shows its own live state instead.
class ChatListChanges final : public QObject {
    Q_OBJECT
public:
    // The one of `store`, made on first use; it goes with the store.
    static ChatListChanges &of(ChatStore &store);

    void setFavourite(qint64 chatId, bool favourite);
    // The favourite flag the user gave the chat last, while the file may not have it yet.
    std::optional<bool> favourite(qint64 chatId) const;
    // The flag the file holds now: once it is the one the user gave, it is no longer kept here.
    void fileHolds(qint64 chatId, bool favourite);
    // The flag the user gave goes with the chat a window now holds: the chat carries it.
    std::optional<bool> takeFavourite(qint64 chatId);

    void setDeleted(qint64 chatId);
    // Deleted by the user, though the file may still hold the chat.
    bool isDeleted(qint64 chatId) const { return m_deleted.contains(chatId); }

signals:
    void changed(qint64 chatId);

private:
    explicit ChatListChanges(ChatStore *store);

    QHash<qint64, bool> m_favourites;
    QSet<qint64> m_deleted;
};
