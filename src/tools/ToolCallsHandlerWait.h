#pragma once

#include "core/util/Cancellation.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

#include <exception>
#include <memory>
#include <optional>

// Wakes the waiting round when its tool finished or the exchange was stopped.
class ToolCallsHandlerWake final : public QObject {
    Q_OBJECT

signals:
    void woken();
};

namespace ToolCallsHandlerWait {

// Awaits `task` unless the exchange is stopped first: then returns none at once and leaves the
// task to finish on its own (a QCoro task outlives its handle), so a tool that does not watch the
// cancellation (a folder dialog the user keeps open) cannot hold the stop up. Rethrows what the
// task threw.
template<typename T>
QCoro::Task<std::optional<T>> awaitUnlessCancelled(QCoro::Task<T> task, Cancellation cancellation) {
    struct State {
        std::optional<T> result;
        std::exception_ptr error;
        bool finished = false;
        ToolCallsHandlerWake wake;
    };
    auto state = std::make_shared<State>();
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<State> shared) -> QCoro::Task<> {
        try {
            shared->result.emplace(co_await std::move(inner));
        } catch (...) {
            shared->error = std::current_exception();
        }
        shared->finished = true;
        emit shared->wake.woken();
    }(std::move(task), state);
    const std::weak_ptr<State> weak = state;
    const auto registration = cancellation.onCancel([weak] {
        if (const auto shared = weak.lock())
            QMetaObject::invokeMethod(&shared->wake, &ToolCallsHandlerWake::woken,
                                      Qt::QueuedConnection);
    });
    while (!state->finished && !cancellation.isCancelled())
        co_await qCoro(&state->wake, &ToolCallsHandlerWake::woken);
    if (!state->finished)
        co_return std::nullopt;
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(state->result);
}

} // namespace ToolCallsHandlerWait
