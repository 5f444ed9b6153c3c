#pragma once

class StoreConnection;

// Whether the connection waits for another program's lock while it lives; the usual wait
// is back when it ends, for whatever runs next.
class LockWait final {
public:
    explicit LockWait(StoreConnection &connection, bool wait = true);
    ~LockWait();
    LockWait(const LockWait &) = delete;
    LockWait &operator=(const LockWait &) = delete;
    void setWaits(bool wait);

private:
    StoreConnection &m_connection;
    bool m_waits = true;
};
