/*
 * Turns an error's kind into the text people see and keeps the kind and the detailed text
 * alongside; a missing key or a null value gives the "missing" message, and a wrong type or
 * corrupt data falls through to the "correct format" one.
 */
#include "core/util/DecodingError.h"

namespace {

QString textFor(DecodingError::Kind kind) {
    switch (kind) {
    case DecodingError::Kind::KeyNotFound:
    case DecodingError::Kind::ValueNotFound:
        return QStringLiteral("The data couldn’t be read because it is missing.");
    case DecodingError::Kind::TypeMismatch:
    case DecodingError::Kind::DataCorrupted:
        break;
    }
    return QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
}

} // namespace

DecodingError::DecodingError(Kind kind, QString debugDescription)
    : AppError(textFor(kind))
    , m_kind(kind)
    , m_debugDescription(std::move(debugDescription)) {}
