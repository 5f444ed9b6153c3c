#pragma once

#include <QCoroTask>

#include <exception>
#include <optional>

// Runs a task to its end in a local event loop and rethrows what it threw. QCoro 0.8's waitFor
// never returns when the awaited task throws, so tests that expect errors go through here.
template<typename T> T awaitTask(QCoro::Task<T> task) {
    std::exception_ptr error;
    std::optional<T> result;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
    }());
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void awaitTask(QCoro::Task<> task) {
    std::exception_ptr error;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
    }());
    if (error)
        std::rethrow_exception(error);
}
