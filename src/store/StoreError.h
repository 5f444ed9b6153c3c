#pragma once

#include "core/util/AppError.h"

// A failure of the chat store: opening the file, a statement, or a store that is closed.
class StoreError final : public AppError {
public:
    using AppError::AppError;
    QString text() const { return localizedDescription(); }
};
