#include "store/WaitingChanges.h"

#include "store/LockWait.h"
#include "store/StoreConnection.h"
#include "store/StoreError.h"
#include "store/StoreNotices.h"

#include <algorithm>
#include <utility>
#include <vector>

WaitingChanges::WaitingChanges(StoreConnection &connection, const std::atomic<int> &queued,
                               StoreNotices &notices, std::function<void()> noted)
    : m_connection(connection)
    , m_queued(queued)
    , m_notices(notices)
    , m_noted(std::move(noted)) {}

bool WaitingChanges::sameChat(const ChatIdRef &a, const ChatIdRef &b) {
    if (a == b)
        return true;
    const qint64 id = a->load();
    return id != 0 && id == b->load();
}

void WaitingChanges::add(Change change) {
    // A later copy of a record still waiting takes its place: the list keeps one change per
    // record, where its first change came, and it is the user's if either copy was.
    const auto waiting =
        change.record.isEmpty()
            ? m_changes.end()
            : std::find_if(m_changes.begin(), m_changes.end(), [&change](const Change &earlier) {
                  return earlier.record == change.record && sameChat(earlier.chatId, change.chatId);
              });
    if (waiting != m_changes.end()) {
        if (waiting->of == ChangeOf::user)
            change.of = ChangeOf::user;
        m_notices.handBack({std::exchange(*waiting, std::move(change)).chatId});
    } else {
        m_changes.push_back(std::move(change));
    }
}

bool WaitingChanges::hasChangesOf(qint64 chatId) const {
    return std::any_of(m_changes.begin(), m_changes.end(),
                       [chatId](const Change &change) { return change.chatId->load() == chatId; });
}

bool WaitingChanges::write(bool last, bool waitForLock) {
    if (m_changes.empty() && !m_writeFailing)
        return true;
    StoreConnection &connection = m_connection;
    if (!connection.isOpen())
        return m_changes.empty();
    if (m_writeFailing && !last && m_queued.load() > 0)
        return false;
    // Nor does a read, or housekeeping, wait for the file's check: the changes wait for the
    // next write.
    if (!waitForLock && !connection.isChecked())
        return false;
    // A read tries them only if the file takes writes now, and goes on at once if it does not;
    // so is housekeeping tried, always.
    LockWait lockWait(connection);
    // The changes of a chat wait behind its first refused one, in order; the other chats' go on.
    std::vector<ChatIdRef> held;
    QList<StoreChange> made;
    QList<ChatIdRef> done;
    bool refused = false;
    for (auto it = m_changes.begin(); it != m_changes.end();) {
        const Change &change = *it;
        if (std::any_of(held.begin(), held.end(), [&change](const ChatIdRef &chat) {
                return sameChat(chat, change.chatId);
            })) {
            ++it;
            continue;
        }
        const bool housekeeping = change.of == ChangeOf::housekeeping;
        // A chat whose making failed takes nothing: its changes go without a transaction, which
        // under another program's lock would wait, be refused and be told as a change lost,
        // though what is lost is the chat, and its maker has said so.
        const qint64 chatId = change.chatId->load();
        if (!chatId) {
            done.append(it->chatId);
            it = m_changes.erase(it);
            continue;
        }
        try {
            lockWait.setWaits(waitForLock && !housekeeping);
            connection.begin();
            change.write(connection, chatId);
            connection.commit();
            const QList<StoreChange> changes = connection.takeChanges();
            m_notices.announce(changes);
            made.append(changes);
        } catch (const StoreError &error) {
            // The transaction leaves the file as it was: made again later, the change lands once.
            connection.rollback();
            if (housekeeping) {
                // Left undone: nothing is lost without it.
                m_notices.noteHousekeepingFailure(std::current_exception());
            } else if (error.fileRefusedWrite()) {
                // Said once as the file starts refusing, not on every retry.
                if (!std::exchange(m_writeFailing, true))
                    m_notices.reportFailure(std::current_exception(), true);
                m_refusal = error.text();
                refused = true;
                // Every later write would wait out the same lock, or fail alike.
                if (error.cause() == StoreError::Cause::fileRefusedEveryWrite)
                    break;
                held.push_back(change.chatId);
                ++it;
                continue;
            } else {
                m_notices.reportFailure(std::current_exception());
            }
        } catch (...) {
            connection.rollback();
            if (housekeeping)
                m_notices.noteHousekeepingFailure(std::current_exception());
            else
                m_notices.reportFailure(std::current_exception());
        }
        done.append(it->chatId);
        it = m_changes.erase(it);
    }
    if (!refused) {
        m_writeFailing = false;
        m_refusal.clear();
    }
    m_notices.handBack(std::move(done));
    forgetDeleted(made);
    m_noted();
    return !refused;
}

void WaitingChanges::forgetDeleted(const QList<StoreChange> &changes) {
    QList<qint64> deleted;
    for (const StoreChange &change : changes)
        if (change.kind == StoreChange::Kind::Deleted)
            deleted.append(change.chatId);
    if (deleted.isEmpty() || m_changes.empty())
        return;
    QList<ChatIdRef> forgotten;
    std::erase_if(m_changes, [&deleted, &forgotten](const Change &change) {
        if (!deleted.contains(change.chatId->load()))
            return false;
        forgotten.append(change.chatId);
        return true;
    });
    m_notices.handBack(std::move(forgotten));
    m_noted();
}
