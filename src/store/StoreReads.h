#pragma once

#include "store/StoreConnection.h"
#include "store/StoreError.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

// The store's reads, on a thread and a read-only connection of their own, one after another in
// the order they came. A write may wait seconds for another program's lock on the file; a read
// queued behind it would wait as long, and a chat clicked meanwhile would stay blank. The file is
// in write-ahead-log mode: a read sees every write committed before it began, and reads on while
// another program, or the store's own writer, holds the write lock.
class StoreReads final {
public:
    explicit StoreReads(const QString &connectionName);
    ~StoreReads();
    StoreReads(const StoreReads &) = delete;
    StoreReads &operator=(const StoreReads &) = delete;

    // The file the reads queued from now on read; its connection opens at the first of them.
    void open(const QString &path, int busyWaitMs);
    // The reads queued from now on find the file closed; those queued before still run, and
    // the file's connection has closed once it returns. Not on the reads' thread.
    void closeFile();
    // Runs the reads queued, closes the file and ends the thread; nothing is queued after it.
    void stop();

    // Queues `work(connection)` behind the reads queued before it, in a transaction that only
    // reads. Its result, or its failure, comes back as the future's; `failed(error)` runs on the
    // reads' thread before the future ends with it, unless the file was closed by then.
    template<typename Work> auto enqueue(Work work, std::function<void(std::exception_ptr)> failed);

private:
    // Closes the connection on the reads' thread and waits for it; false where the thread has
    // ended already.
    bool closeOnItsThread();
    template<typename Task> bool post(Task task);
    // On the reads' thread: the open connection. Throws StoreError when the file is closed or
    // cannot be opened.
    StoreConnection &connection();

    QThread m_thread;
    QMutex m_mutex;
    QObject *m_context = nullptr; // lives on m_thread; guarded by m_mutex
    StoreConnection m_connection; // used on m_thread only
    QString m_path;               // m_thread only; empty while the file is closed
    int m_busyWaitMs = StoreConnection::busyTimeoutMs; // m_thread only
};

template<typename Task> bool StoreReads::post(Task task) {
    QMutexLocker lock(&m_mutex);
    if (!m_context)
        return false;
    QMetaObject::invokeMethod(m_context, std::move(task), Qt::QueuedConnection);
    return true;
}

template<typename Work>
auto StoreReads::enqueue(Work work, std::function<void(std::exception_ptr)> failed) {
    using R = std::invoke_result_t<Work &, StoreConnection &>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    const bool queued =
        post([this, promise, work = std::move(work), failed = std::move(failed)]() mutable {
            StoreConnection *reading = nullptr;
            try {
                reading = &connection();
                reading->beginRead();
                if constexpr (std::is_void_v<R>) {
                    work(*reading);
                    reading->commit();
                } else {
                    R result = work(*reading);
                    reading->commit();
                    promise->addResult(std::move(result));
                }
            } catch (...) {
                if (reading)
                    reading->rollback();
                // A read that comes after the file has closed (a row of the chat list asked for
                // as Tavrin quits) is refused to its caller alone: nothing was lost, and the user
                // is not told of a file that is closed on purpose.
                if (reading || !m_path.isEmpty())
                    failed(std::current_exception());
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
    if (!queued) {
        promise->setException(
            std::make_exception_ptr(StoreError(QStringLiteral("The chat store is closed"))));
        promise->finish();
    }
    return future;
}
