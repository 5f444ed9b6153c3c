#include "store/LockWait.h"

#include "store/StoreConnection.h"
#include "store/StoreError.h"

#include <QtGlobal>

LockWait::LockWait(StoreConnection &connection, bool wait)
    : m_connection(connection) {
    setWaits(wait);
}

LockWait::~LockWait() {
    setWaits(true);
}

void LockWait::setWaits(bool wait) {
    if (wait == m_waits)
        return;
    try {
        m_connection.setWaitForLocks(wait);
        m_waits = wait;
    } catch (const StoreError &error) {
        // Not waiting, a write is tried with the usual wait; the usual wait not given back, the
        // next writes are refused at once under a lock, and said to be.
        if (wait)
            qWarning("Chat store: %s", qUtf8Printable(error.text()));
    }
}
