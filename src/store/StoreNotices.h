#pragma once

#include "store/LiveChats.h"
#include "store/StoreChange.h"

#include <QList>
#include <QString>

#include <exception>

class ChatStore;
class StoreConnection;

// What the store thread tells the GUI thread, through the store's signals and its live chats:
// the chats a commit changed, the failures the user is to hear of, and the changes the store is
// done with. Each is queued to the thread the store lives on, in the order it was told.
class StoreNotices final {
public:
    StoreNotices(ChatStore &store, const StoreConnection &connection);

    void announce(const QList<StoreChange> &changes);
    void reportFailure(const std::exception_ptr &error, bool changeWaits = false);
    void reportReadFailure(const std::exception_ptr &error, const QString &unreadable);
    // Housekeeping left undone: only damage is for the user to hear of.
    void noteHousekeepingFailure(const std::exception_ptr &error);
    // On the store thread: the store is done with these changes; the GUI thread hears of it.
    void handBack(QList<LiveChats::ChatIdRef> done);

private:
    ChatStore &m_store;
    const StoreConnection &m_connection; // asked only whether its check refused the file
};
