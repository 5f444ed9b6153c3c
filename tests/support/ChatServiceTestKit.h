#pragma once

#include "core/service/AIServiceResponeSequence.h"
#include "core/util/AppError.h"
#include "core/util/Cancellation.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QList>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

// Helpers for tests of chat services: waiting for a task from plain test code, and draining a
// reply stream into a list.
namespace ChatServiceTestKit {

// QCoro 0.8's waitFor never returns for a task that ends with an exception (seen here); this
// one carries the exception out itself and throws it again here.
template<typename T> T wait(QCoro::Task<T> task) {
    std::exception_ptr failure;
    std::optional<T> result = QCoro::waitFor(
        [](QCoro::Task<T> inner, std::exception_ptr &error) -> QCoro::Task<std::optional<T>> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            try {
                co_return co_await std::move(inner);
            } catch (...) {
                error = std::current_exception();
            }
            co_return std::nullopt;
        }(std::move(task), failure));
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

struct Streamed {
    QList<AIService::NewChatResponseChunk> chunks;
    QString error; // the localized description of what the stream threw
    bool cancelled = false;
};

// Every chunk of the stream; `cancelAfterFirst` is cancelled once the first chunk is in.
inline Streamed collect(AIServiceResponeSequence stream,
                        Cancellation cancelAfterFirst = Cancellation::none()) {
    return wait(
        [](AIServiceResponeSequence sequence, Cancellation cancel) -> QCoro::Task<Streamed> {
            Streamed result;
            try {
                QCORO_FOREACH(const AIService::NewChatResponseChunk &chunk, sequence) {
                    result.chunks.append(chunk);
                    cancel.cancel();
                }
            } catch (const CancelledError &) {
                result.cancelled = true;
            } catch (const std::exception &error) {
                result.error = localizedDescription(error);
            }
            co_return result;
        }(std::move(stream), std::move(cancelAfterFirst)));
}

} // namespace ChatServiceTestKit
