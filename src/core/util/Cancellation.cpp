/*
 * Cancellation state is shared through a shared_ptr by every copy of a Cancellation and watched
 * through a weak_ptr by each Registration. It holds an atomic flag and a mutex, and the mutex
 * guards an id counter and a map of callbacks keyed by id. cancel() sets the flag once, empties
 * the map under the lock and runs the callbacks outside it, while onCancel() adds under that lock
 * unless the flag is already set. none() has no state, so each operation on it does nothing.
 */
#include "core/util/Cancellation.h"

#include <QtGlobal>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

CancelledError::CancelledError()
    : AppError(QStringLiteral("Cancelled")) {}

struct Cancellation::Registration::State {
    std::atomic<bool> cancelled = false;
    std::mutex mutex;
    // Ids start at 1 because an id of 0 marks a Registration that holds nothing, and reset() skips
    // that case.
    quint64 nextId = 1;
    std::map<quint64, Callback> callbacks;
};

Cancellation::Registration::Registration(std::weak_ptr<State> state, quint64 id)
    : m_state(std::move(state))
    , m_id(id) {}

Cancellation::Registration::Registration(Registration &&other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0)) {}

Cancellation::Registration &Cancellation::Registration::operator=(Registration &&other) noexcept {
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

Cancellation::Registration::~Registration() {
    reset();
}

void Cancellation::Registration::reset() {
    // When every Cancellation copy is gone there is nothing to erase; an id that cancel() already
    // took out of the map is simply not found.
    if (const auto state = m_state.lock(); state && m_id != 0) {
        const std::lock_guard lock(state->mutex);
        state->callbacks.erase(m_id);
    }
    m_state.reset();
    m_id = 0;
}

Cancellation::Cancellation()
    : m_state(std::make_shared<Registration::State>()) {}

Cancellation::Cancellation(std::shared_ptr<Registration::State> state)
    : m_state(std::move(state)) {}

Cancellation Cancellation::none() {
    return Cancellation(nullptr);
}

void Cancellation::cancel() const {
    if (!m_state || m_state->cancelled.exchange(true))
        return;
    std::map<quint64, Callback> callbacks;
    {
        const std::lock_guard lock(m_state->mutex);
        callbacks.swap(m_state->callbacks);
    }
    // Outside the lock: a callback may register or drop registrations of its own.
    for (auto &[id, callback] : callbacks)
        callback();
}

bool Cancellation::isCancelled() const {
    return m_state && m_state->cancelled.load();
}

void Cancellation::throwIfCancelled() const {
    if (isCancelled())
        throw CancelledError();
}

Cancellation::Registration Cancellation::onCancel(Callback callback) const {
    if (!m_state || !callback)
        return {};
    {
        const std::lock_guard lock(m_state->mutex);
        // The flag is read under the mutex that cancel() takes to empty the map, so the callback
        // runs exactly once: either the swap in cancel() picks it up, or it sees the flag here and
        // runs below.
        if (!m_state->cancelled.load()) {
            const quint64 id = m_state->nextId++;
            m_state->callbacks.emplace(id, std::move(callback));
            return Registration(m_state, id);
        }
    }
    callback();
    return {};
}
