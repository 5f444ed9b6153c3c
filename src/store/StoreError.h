#pragma once

#include "core/util/AppError.h"

// A failure of the chat store: opening the file, a statement, or a store that is closed.
class StoreError final : public AppError {
public:
    // Why it failed, as far as what comes next depends on it.
    enum class Cause {
        // The store refused it for a reason of its own (a constraint, a closed store): the same
        // operation fails the same way every time.
        refused,
        // The file could not take this write now (its disk full, an I/O or memory failure): the
        // same write may well succeed later, and a smaller one may succeed now.
        fileRefusedChange,
        // The file takes no write now, whatever it is (another program holds its write lock,
        // the file is read-only): every write fails alike until that ends.
        fileRefusedEveryWrite,
        // The file is damaged: what its damaged part holds cannot be read or written.
        damaged,
    };

    explicit StoreError(QString text, Cause cause = Cause::refused)
        : AppError(std::move(text))
        , m_cause(cause) {}

    QString text() const { return localizedDescription(); }
    Cause cause() const { return m_cause; }
    // The file could not take the write now: the same write may well succeed later, unlike one
    // the store refuses.
    bool fileRefusedWrite() const {
        return m_cause == Cause::fileRefusedChange || m_cause == Cause::fileRefusedEveryWrite;
    }
    bool damaged() const { return m_cause == Cause::damaged; }

private:
    Cause m_cause = Cause::refused;
};
