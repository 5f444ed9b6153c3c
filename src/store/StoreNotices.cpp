/*
 * Passes what the store's work ends with to the ChatStore object as queued calls, so its signals
 * and its live chats are reached on the thread that object lives on: committed changes become
 * chatChanged, read failures readFailed, other failures operationFailed, damage damageFound.
 * Damage goes through the connection's damageMet() first, so each is told at most once. Once the
 * check has refused the file, other failures are not told, as checked() tells that one.
 */
#include "store/StoreNotices.h"

#include "store/ChatStore.h"
#include "store/StoreConnection.h"
#include "store/StoreError.h"

#include <QMetaObject>

StoreNotices::StoreNotices(ChatStore &store, StoreConnection &connection)
    : m_store(store)
    , m_connection(connection) {}

// An empty list queues nothing. The list is captured by value, so the queued call keeps its own
// copy.
void StoreNotices::announce(const QList<StoreChange> &changes) {
    if (changes.isEmpty())
        return;
    QMetaObject::invokeMethod(
        &m_store,
        [store = &m_store, changes] {
            for (const StoreChange &change : changes)
                emit store->chatChanged(change.chatId, change.kind);
        },
        Qt::QueuedConnection);
}

// Rethrows only to tell the failure's kind. Damage is reported whatever `unreadable` holds; any
// other failure is dropped when `unreadable` is empty or the check has refused the file.
void StoreNotices::reportReadFailure(const std::exception_ptr &error, const QString &unreadable) {
    try {
        std::rethrow_exception(error);
    } catch (const StoreError &failure) {
        if (failure.damaged()) {
            reportDamage(failure);
            return;
        }
        if (m_connection.checkFailed() || unreadable.isEmpty())
            return;
        const QString message = unreadable + QStringLiteral(": ") + failure.text();
        qWarning("Chat store: %s", qUtf8Printable(message));
        QMetaObject::invokeMethod(
            &m_store, [store = &m_store, message] { emit store->readFailed(message); },
            Qt::QueuedConnection);
    } catch (...) {
        // A failure that is no StoreError carries no text worth showing: only what could not be
        // read is told, with a full stop after it.
        if (!unreadable.isEmpty() && !m_connection.checkFailed())
            QMetaObject::invokeMethod(
                &m_store,
                [store = &m_store, unreadable] { emit store->readFailed(unreadable + u'.'); },
                Qt::QueuedConnection);
    }
}

// Housekeeping failures are only logged, except damage, which goes through reportFailure() and so
// through reportDamage().
void StoreNotices::noteHousekeepingFailure(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const StoreError &failure) {
        if (failure.damaged()) {
            reportFailure(error);
            return;
        }
        // Under another program's lock or on a full disk, as expected: not worth a line.
        if (!failure.fileRefusedWrite())
            qWarning("Chat store: left undone: %s", qUtf8Printable(failure.text()));
    } catch (const std::exception &failure) {
        qWarning("Chat store: left undone: %s", qUtf8Printable(localizedDescription(failure)));
    } catch (...) {
        qWarning("Chat store: housekeeping left undone");
    }
}

// The list is moved into the queued call, and changesDone() then runs on the store's own thread.
void StoreNotices::handBack(QList<LiveChats::ChatIdRef> done) {
    if (done.isEmpty())
        return;
    QMetaObject::invokeMethod(
        &m_store,
        [store = &m_store, done = std::move(done)] { store->liveChats().changesDone(done); },
        Qt::QueuedConnection);
}

// The caller has told this failure itself, so nothing else is shown. Damage is only recorded with
// the connection, and told here alone when writes stop on damage and damageMet() says it is still
// to be told.
void StoreNotices::noteFailureToldByCaller(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const StoreError &failure) {
        if (failure.damaged() && m_connection.damageMet(failure) &&
            m_connection.writesStopOnDamage())
            tellDamage(failure);
    } catch (...) {
    }
}

void StoreNotices::reportDamage(const StoreError &damage) {
    // Met as the app quits before the check has passed, it is the check's refusal, told through
    // checked() alone; and a file refused is told once, not for each read its damage fails.
    if (m_connection.damageMet(damage))
        tellDamage(damage);
}

void StoreNotices::tellDamage(const StoreError &damage) {
    qWarning("Chat store: %s is damaged: %s", qUtf8Printable(m_store.path()),
             qUtf8Printable(damage.text()));
    QMetaObject::invokeMethod(
        &m_store, [store = &m_store, reason = damage.text()] { emit store->damageFound(reason); },
        Qt::QueuedConnection);
}

// `changeWaits` is passed on to operationFailed unchanged.
void StoreNotices::reportFailure(const std::exception_ptr &error, bool changeWaits) {
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const StoreError &failure) {
        if (failure.damaged()) {
            reportDamage(failure);
            return;
        }
        message = failure.text();
    } catch (const std::exception &failure) {
        message = localizedDescription(failure);
    } catch (...) {
        message = QStringLiteral("A chat store operation failed.");
    }
    // A file its check refused refuses every write, and its damage meets reads: that one failure
    // is told through checked(), not each operation it fails.
    if (m_connection.checkFailed())
        return;
    qWarning("Chat store: %s", qUtf8Printable(message));
    QMetaObject::invokeMethod(
        &m_store,
        [store = &m_store, message, changeWaits] {
            emit store->operationFailed(message, changeWaits);
        },
        Qt::QueuedConnection);
}
