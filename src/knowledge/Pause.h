#pragma once

#include "core/util/Cancellation.h"

#include <QCoroTask>

#include <chrono>

// Waits a duration on the monotonic clock. A cancellation ends the wait at once and is not an
// error: the caller looks at its cancellation itself where that matters. Must be awaited on a
// thread with an event loop.
QCoro::Task<void> pauseFor(std::chrono::milliseconds duration, Cancellation cancellation);
