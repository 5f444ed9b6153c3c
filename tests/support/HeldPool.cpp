/*
 * Starts one task per pool thread; each signals `started`, then blocks on the shared gate. The
 * constructor waits for every signal, and release opens the gate once with one permit per task.
 */
#include "support/HeldPool.h"

#include <QThreadPool>

HeldPool::HeldPool(QThreadPool *pool)
    : m_threads(pool->maxThreadCount()) {
    const auto started = std::make_shared<QSemaphore>(0);
    for (int i = 0; i < m_threads; ++i)
        pool->start([gate = m_gate, started] {
            started->release();
            gate->acquire();
        });
    m_held = started->tryAcquire(m_threads, 10000);
}

HeldPool::~HeldPool() {
    release();
}

void HeldPool::release() {
    if (!m_released.exchange(true))
        m_gate->release(m_threads);
}
