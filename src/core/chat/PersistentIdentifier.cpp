#include "core/chat/PersistentIdentifier.h"

#include <cmath>

std::optional<PersistentIdentifier> PersistentIdentifier::fromJson(const QJsonValue &value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Beyond 2^53 a double no longer holds every integer; no row id gets near that.
    if (!std::isfinite(number) || std::trunc(number) != number ||
        std::abs(number) > 9007199254740992.0)
        return std::nullopt;
    return PersistentIdentifier{static_cast<qint64>(number)};
}
