#pragma once

#include "core/chat/PersistentIdentifier.h"

#include <QJsonObject>

#include <optional>

// The chat the main window shows: one stored chat by its identifier, or the temporary chat.
struct ChatSelection {
    std::optional<PersistentIdentifier> identifier;

    bool operator==(const ChatSelection &) const = default;

    // {"identifier": …}, or {} for the temporary chat.
    QJsonObject toJson() const;
    // A missing key or null is the temporary chat; anything else that is no identifier throws
    // DecodingError.
    static ChatSelection fromJson(const QJsonObject &json);
};

// With an identifier, the identifier's hash; without, the hash of "temp".
size_t qHash(const ChatSelection &selection, size_t seed = 0);
