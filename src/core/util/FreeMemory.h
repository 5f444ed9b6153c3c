#pragma once

// Gives the heap's free pages back to the system. The C library keeps what a large piece of work
// freed (a knowledge file of tens of megabytes read, cut and embedded, or let go with its chat)
// for later allocations, spread over the arenas of the threads that did the work, so the
// process would stay hundreds of megabytes larger than what it still holds.
#include <QtGlobal>

namespace FreeMemory {

// Below this, what is let go is not worth a walk over the heap.
inline constexpr qint64 largeBytes = qint64(16) << 20;

// Once the event loop has run (so that what the caller is about to free is freed), on the
// background pool: the walk over a large heap takes a few milliseconds. Calls that come while one
// is pending are one.
void giveBackSoon();

} // namespace FreeMemory
