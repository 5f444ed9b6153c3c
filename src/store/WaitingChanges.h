#pragma once

#include "store/LiveChats.h"
#include "store/StoreChange.h"

#include <QList>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>

class StoreConnection;
class StoreNotices;

// The changes of live chats queued to the store and not made yet, on the store thread: each
// is tried in the order it came, in a transaction of its own, and one the file cannot take now
// (a full disk, a read-only or locked file) waits here to be tried again. A change that waits
// holds back the later changes of its chat only; another chat's that fit are made.
class WaitingChanges final {
public:
    // The id of a stored chat as the store thread knows it; none (0) while a chat still being
    // made has none, or when its making failed.
    using ChatIdRef = LiveChats::ChatIdRef;
    using ChatWrite = std::function<void(StoreConnection &, qint64 chatId)>;
    // Whose a change is: the user's (what the chat holds: a prompt, a reply, a title, a star),
    // or housekeeping nobody asked for (a message's token count, which is counted again when
    // missing).
    enum class ChangeOf { user, housekeeping };
    struct Change {
        ChatIdRef chatId;
        ChatWrite write;
        QString record;
        ChangeOf of = ChangeOf::user;
    };

    // `queued`: the work posted to the store thread and not run yet. `noted` runs whenever
    // what waits may have changed, where the store counts what it has not saved.
    WaitingChanges(StoreConnection &connection, const std::atomic<int> &queued,
                   StoreNotices &notices, std::function<void()> noted);

    // Takes a change in, to be made with the next write(); a change of the same record of the
    // chat takes the place of one still waiting.
    void add(Change change);
    // Makes the changes left, in order; false while one still cannot be made. Skipped while
    // the file refuses and more work is queued behind: the last in line tries, so that a file
    // held by another program makes each queued change wait once at most. `last`: the store's
    // last try as it closes, which is never skipped. `waitForLock`: false where a read asks,
    // which tries them only if no other program holds the write lock now.
    bool write(bool last = false, bool waitForLock = true);
    // Drops the waiting changes of the chats `changes` deleted.
    void forgetDeleted(const QList<StoreChange> &changes);
    // Whether a change of the stored chat waits for the file.
    bool hasChangesOf(qint64 chatId) const;
    // Why the file refused last; empty once it takes the changes again.
    const QString &refusal() const { return m_refusal; }

    bool empty() const { return m_changes.empty(); }
    void clear() { m_changes.clear(); }
    auto begin() const { return m_changes.begin(); }
    auto end() const { return m_changes.end(); }

private:
    static bool sameChat(const ChatIdRef &a, const ChatIdRef &b);

    StoreConnection &m_connection;
    const std::atomic<int> &m_queued;
    StoreNotices &m_notices;
    std::function<void()> m_noted;
    std::deque<Change> m_changes;
    bool m_writeFailing = false;
    QString m_refusal; // why the file refused last
};
