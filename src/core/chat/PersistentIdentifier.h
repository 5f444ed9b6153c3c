#pragma once

#include <QHashFunctions>
#include <QJsonValue>

#include <optional>

// The store's identifier of a stored chat: its row id, never reused, so a remembered identifier
// can never select another chat. Its JSON form is the bare integer.
struct PersistentIdentifier {
    qint64 rowID = 0;

    bool operator==(const PersistentIdentifier &) const = default;

    QJsonValue toJson() const { return QJsonValue(rowID); }
    // Only a whole JSON number is an identifier.
    static std::optional<PersistentIdentifier> fromJson(const QJsonValue &value);
};

inline size_t qHash(const PersistentIdentifier &identifier, size_t seed = 0) {
    return qHash(identifier.rowID, seed);
}
