#pragma once

#include <coroutine>
#include <utility>

// Something one coroutine awaits (co_await wakeup.wait()) until another piece of code on the
// same thread wakes it. The waiter is resumed inside wake(), at most once per wait; a wake with
// nobody waiting is kept for the next wait. (An awaited Qt signal would be delivered queued,
// once per emission, and a second emission would resume a finished wait.)
class Wakeup final {
public:
    // Holds the wakeup by address, so the awaiter may be copied on its way to co_await.
    struct Awaiter {
        Wakeup *wakeup;

        bool await_ready() const noexcept { return wakeup->m_woken; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { wakeup->m_waiter = waiter; }
        void await_resume() const noexcept { wakeup->m_woken = false; }
    };

    Wakeup() = default;
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;

    Awaiter wait() { return Awaiter{this}; }

    void wake() {
        if (m_waiter)
            std::exchange(m_waiter, {}).resume();
        else
            m_woken = true;
    }

private:
    std::coroutine_handle<> m_waiter;
    bool m_woken = false;
};
