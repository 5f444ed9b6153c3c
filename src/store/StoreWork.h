#pragma once

#include "store/LockWait.h"
#include "store/StoreChange.h"
#include "store/StoreConnection.h"
#include "store/StoreError.h"
#include "store/StoreNotices.h"
#include "store/WaitingChanges.h"

#include <QList>
#include <QPromise>
#include <QString>

#include <type_traits>
#include <utility>

// One operation of the store's queue as the store thread runs it: the changes that wait for the
// file are tried first, then the work in one transaction of the kind it asks for. What the work
// changed is announced, its failure rolled back and told as its kind wants, and either ends its
// promise.
class StoreWork final {
public:
    StoreWork(StoreConnection &connection, WaitingChanges &waiting, StoreNotices &notices)
        : m_connection(connection)
        , m_waiting(waiting)
        , m_notices(notices) {}

    // A transaction that may write; `reported`: its failure is reported through operationFailed,
    // rather than left to its caller.
    template<typename R, typename Work>
    void runInTransaction(QPromise<R> &promise, Work &work, bool reported);
    // A read, which takes no write lock; see ChatStore::enqueueRead().
    template<typename R, typename Work>
    void runRead(QPromise<R> &promise, Work &work, const QString &unreadable);
    // A write nobody asked for; see ChatStore::enqueueHousekeeping().
    template<typename R, typename Work> void runHousekeeping(QPromise<R> &promise, Work &work);

private:
    template<typename R, typename Work> void runWork(QPromise<R> &promise, Work &work);

    StoreConnection &m_connection;
    WaitingChanges &m_waiting;
    StoreNotices &m_notices;
};

template<typename R, typename Work> void StoreWork::runWork(QPromise<R> &promise, Work &work) {
    StoreConnection &connection = m_connection;
    if constexpr (std::is_void_v<R>) {
        work(connection);
        connection.commit();
    } else {
        R result = work(connection);
        connection.commit();
        promise.addResult(std::move(result));
    }
    const QList<StoreChange> changes = connection.takeChanges();
    m_notices.announce(changes);
    m_waiting.forgetDeleted(changes);
}

template<typename R, typename Work>
void StoreWork::runInTransaction(QPromise<R> &promise, Work &work, bool reported) {
    StoreConnection &connection = m_connection;
    // Whatever reads or writes next finds the changes made before it, where the file takes them.
    m_waiting.write();
    try {
        if (!connection.isOpen())
            throw StoreError(QStringLiteral("The chat store is not open"));
        connection.begin();
        runWork(promise, work);
    } catch (...) {
        connection.rollback();
        if (reported)
            m_notices.reportFailure(std::current_exception());
        else
            m_notices.noteFailureToldByCaller(std::current_exception());
        promise.setException(std::current_exception());
    }
    promise.finish();
}

template<typename R, typename Work>
void StoreWork::runHousekeeping(QPromise<R> &promise, Work &work) {
    StoreConnection &connection = m_connection;
    // Neither the changes waiting nor this work wait out another program's lock for it.
    m_waiting.write(false, false);
    try {
        if (!connection.isOpen())
            throw StoreError(QStringLiteral("The chat store is not open"));
        LockWait lockWait(connection, false);
        connection.begin();
        runWork(promise, work);
    } catch (...) {
        connection.rollback();
        m_notices.noteHousekeepingFailure(std::current_exception());
        promise.setException(std::current_exception());
    }
    promise.finish();
}

template<typename R, typename Work>
void StoreWork::runRead(QPromise<R> &promise, Work &work, const QString &unreadable) {
    StoreConnection &connection = m_connection;
    // The changes made before it, where the file takes them now: another program's write lock
    // is not waited for, the read goes on without them.
    m_waiting.write(false, false);
    try {
        if (!connection.isOpen())
            throw StoreError(QStringLiteral("The chat store is not open"));
        connection.beginRead();
        runWork(promise, work);
    } catch (...) {
        connection.rollback();
        m_notices.reportReadFailure(std::current_exception(), unreadable);
        promise.setException(std::current_exception());
    }
    promise.finish();
}
