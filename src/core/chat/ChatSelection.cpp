/*
 * Reads and writes the window's chat selection as JSON and hashes it.
 */
#include "core/chat/ChatSelection.h"

#include "core/util/DecodingError.h"

using namespace Qt::StringLiterals;

QJsonObject ChatSelection::toJson() const {
    QJsonObject json;
    if (identifier)
        json.insert("identifier"_L1, identifier->toJson());
    return json;
}

ChatSelection ChatSelection::fromJson(const QJsonObject &json) {
    const QJsonValue value = json.value("identifier"_L1);
    // An undefined value covers a missing key.
    if (value.isUndefined() || value.isNull())
        return {};
    const std::optional<PersistentIdentifier> identifier = PersistentIdentifier::fromJson(value);
    if (!identifier)
        throw DecodingError(DecodingError::Kind::TypeMismatch,
                            u"identifier: expected a stored chat's identifier"_s);
    return {identifier};
}

size_t qHash(const ChatSelection &selection, size_t seed) {
    if (selection.identifier)
        return qHash(*selection.identifier, seed);
    // Every temporary selection hashes alike, matching operator==, which finds them equal.
    return qHash(u"temp"_s, seed);
}
