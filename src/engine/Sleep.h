#pragma once

#include "core/util/Cancellation.h"

#include <QCoroTask>

#include <chrono>

// Sleeps a duration on the monotonic clock with no timer slack; a cancellation ends the sleep at
// once with CancelledError (also one that came before the sleep began). Must be awaited on a
// thread with an event loop.
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, Cancellation cancellation);
