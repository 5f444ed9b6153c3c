#pragma once

#include "store/LiveChats.h"
#include "store/StoreChange.h"

#include <QList>
#include <QString>

#include <exception>

class ChatStore;
class StoreConnection;
class StoreError;

// What the store thread tells the GUI thread, through the store's signals and its live chats:
// the chats a commit changed, the failures the user is to hear of, and the changes the store is
// done with. Each is queued to the thread the store lives on, in the order it was told.
class StoreNotices final {
public:
    StoreNotices(ChatStore &store, StoreConnection &connection);

    void announce(const QList<StoreChange> &changes);
    // Damage among them is met as StoreConnection::damageMet() takes it, and told as damageFound
    // where the check does not tell it.
    void reportFailure(const std::exception_ptr &error, bool changeWaits = false);
    void reportReadFailure(const std::exception_ptr &error, const QString &unreadable);
    // Housekeeping left undone: only damage is for the user to hear of.
    void noteHousekeepingFailure(const std::exception_ptr &error);
    // A failure its caller tells the user of (a chat that could not be made): only damage met is
    // for the store to take, as above; it is told as damage once the app quits, where it is the
    // quit's one message, and left to the caller while the app runs.
    void noteFailureToldByCaller(const std::exception_ptr &error);
    // On the store thread: the store is done with these changes; the GUI thread hears of it.
    void handBack(QList<LiveChats::ChatIdRef> done);

private:
    void reportDamage(const StoreError &damage);
    void tellDamage(const StoreError &damage);

    ChatStore &m_store;
    // Asked whether its check refused the file, and told of damage met: thread-safe alone.
    StoreConnection &m_connection;
};
