#pragma once

#include "core/util/AppError.h"

#include <functional>
#include <memory>

// Thrown at an await point once the exchange it belongs to was cancelled. Views never show it.
class CancelledError final : public AppError {
public:
    CancelledError();
};

// A copyable handle to one shared cancellation state. Whoever starts an exchange keeps a copy and
// calls cancel(); the exchange consults its copy at every await point, and registers callbacks
// for work that must stop at once (a network reply is aborted from its callback rather than at
// the next check). Destroying a coroutine does not stop it, so this is the only way to stop one.
//
// A default-constructed Cancellation can be cancelled; Cancellation::none() never is, and cancel()
// on it does nothing. Thread-safe: cancel() may come from another thread than the checks.
class Cancellation final {
public:
    using Callback = std::function<void()>;

    // Unregisters its callback when destroyed (or on reset()). Move-only.
    class Registration final {
    public:
        Registration() = default;
        Registration(Registration &&other) noexcept;
        Registration &operator=(Registration &&other) noexcept;
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;
        ~Registration();

        void reset();

    private:
        friend class Cancellation;
        struct State;
        Registration(std::weak_ptr<State> state, quint64 id);

        std::weak_ptr<State> m_state;
        quint64 m_id = 0;
    };

    Cancellation();
    static Cancellation none();

    void cancel() const;
    bool isCancelled() const;
    bool canBeCancelled() const { return m_state != nullptr; }
    void throwIfCancelled() const;

    // Runs callback once when cancel() is called, on the cancelling thread. If the state is
    // already cancelled, the callback runs right away, inside this call. The callback is dropped
    // when the returned registration goes away.
    [[nodiscard]] Registration onCancel(Callback callback) const;

private:
    explicit Cancellation(std::shared_ptr<Registration::State> state);

    std::shared_ptr<Registration::State> m_state;
};
