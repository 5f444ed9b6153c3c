#pragma once

// A desktop keyring that is locked, or not made yet: its first write waits for the user to give
// the keyring a password in a window of its own (answer()); once answered it is open and later
// writes go straight in. Counts the writes and the password windows open at once.

#include "core/settings/MemorySecretStore.h"

#include <QCoroTimer>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <memory>

class LockedKeyring final : public SecretStore {
public:
    explicit LockedKeyring(MemorySecretStore &target)
        : m_target(target) {}
    ~LockedKeyring() override { m_state->gone = true; }

    // The secrets written, in the order their writes began.
    QStringList writes() const { return m_state->writes; }
    int promptsOpen() const { return m_state->open; }
    int mostPromptsOpenAtOnce() const { return m_state->mostOpen; }
    // The user gives the password: every write waiting goes on, and the keyring is open.
    void answer() { m_state->locked = false; }

    QCoro::Task<ReadResult> read(QString name) override { return m_target.read(name); }
    QCoro::Task<Status> write(QString name, QString secret) override {
        const std::shared_ptr<State> state = m_state;
        state->writes.append(secret);
        if (state->locked) {
            ++state->open;
            state->mostOpen = std::max(state->mostOpen, state->open);
            while (state->locked && !state->gone)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            --state->open;
            if (state->gone)
                co_return Status::unavailable;
        }
        co_return co_await m_target.write(name, secret);
    }
    QCoro::Task<Status> remove(QString name) override { return m_target.remove(name); }

private:
    struct State {
        bool locked = true;
        bool gone = false;
        int open = 0;
        int mostOpen = 0;
        QStringList writes;
    };
    MemorySecretStore &m_target;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
