/*
 * Runs the store's reads on a thread of their own. The constructor starts the thread with a
 * context object moved onto it, and post() queues tasks on that object under the mutex. open and
 * closeFile change the file only through tasks on that thread. connection() opens the file lazily
 * at the first read. stop() closes the file on the thread and waits for it, then clears m_context
 * so no later post succeeds, and only then ends the thread.
 */
#include "store/StoreReads.h"

#include "store/StoreError.h"

#include <QSemaphore>

StoreReads::StoreReads(const QString &connectionName)
    : m_connection(connectionName) {
    m_thread.setObjectName(QStringLiteral("ChatStoreReads"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

StoreReads::~StoreReads() {
    stop();
}

void StoreReads::open(const QString &path, int busyWaitMs) {
    post([this, path, busyWaitMs] {
        m_connection.close();
        m_path = path;
        m_busyWaitMs = busyWaitMs;
    });
}

void StoreReads::closeFile() {
    closeOnItsThread();
}

bool StoreReads::closeOnItsThread() {
    QSemaphore closed;
    if (!post([this, &closed] {
            m_connection.close();
            m_path.clear();
            closed.release();
        }))
        return false;
    // Blocks until the thread has run every task queued before this one, the close included.
    closed.acquire();
    return true;
}

void StoreReads::stop() {
    // The thread's loop may end before what is queued on it runs: the file is closed on it first.
    if (!closeOnItsThread())
        return;
    QObject *context = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        context = std::exchange(m_context, nullptr);
    }
    if (!context)
        return;
    // The context is already cleared, so nothing new can be queued while the loop winds down.
    m_thread.quit();
    m_thread.wait();
    delete context;
}

StoreConnection &StoreReads::connection() {
    if (m_path.isEmpty())
        throw StoreError(QStringLiteral("The chat store is not open"));
    if (!m_connection.isOpen())
        m_connection.openToRead(m_path, m_busyWaitMs);
    return m_connection;
}
