#pragma once

#include "core/util/AppError.h"

// A failure of the chat store: opening the file, a statement, or a store that is closed.
class StoreError final : public AppError {
public:
    explicit StoreError(QString text, bool fileRefusedWrite = false)
        : AppError(std::move(text))
        , m_fileRefusedWrite(fileRefusedWrite) {}

    QString text() const { return localizedDescription(); }
    // The file could not take the write now (its disk full, the file read-only, locked or failing
    // to write): the same write may well succeed later, unlike one the store refuses.
    bool fileRefusedWrite() const { return m_fileRefusedWrite; }

private:
    bool m_fileRefusedWrite = false;
};
