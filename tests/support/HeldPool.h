#pragma once

#include <QSemaphore>

#include <atomic>
#include <memory>

class QThreadPool;

// Every thread of a pool busy with a task that ends only when released (at the latest when the
// holder goes), for tests that tell work that waits for that pool from work that does not.
class HeldPool final {
public:
    // Waits up to ten seconds for each thread to take its task.
    explicit HeldPool(QThreadPool *pool);
    ~HeldPool();
    HeldPool(const HeldPool &) = delete;
    HeldPool &operator=(const HeldPool &) = delete;

    // Whether every thread took its task.
    bool isHeld() const { return m_held; }
    // Lets the tasks end; once, from any thread.
    void release();

private:
    // Shared with the tasks, which may outlive the holder by the moment they take to end.
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>(0);
    int m_threads = 0;
    bool m_held = false;
    std::atomic<bool> m_released = false;
};
