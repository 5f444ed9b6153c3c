#pragma once

#include "core/util/AppError.h"

// A JSON value that does not have the shape a record expects. The localized description is the
// short text people see; debugDescription() says which key and why, for logs and tests.
class DecodingError final : public AppError {
public:
    enum class Kind { KeyNotFound, ValueNotFound, TypeMismatch, DataCorrupted };

    DecodingError(Kind kind, QString debugDescription);

    Kind kind() const { return m_kind; }
    QString debugDescription() const { return m_debugDescription; }

private:
    Kind m_kind;
    QString m_debugDescription;
};
