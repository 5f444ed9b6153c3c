/*
 * Converts Role to and from its lowercase raw text, which is also its JSON form.
 */
#include "core/service/AIServiceRole.h"

#include "core/util/DecodingError.h"
#include "core/util/JsonFields.h"

namespace AIService {

QList<Role> allRoles() {
    return {Role::user, Role::system, Role::tool, Role::assistant};
}

QString rawValue(Role role) {
    switch (role) {
    case Role::user:
        return QStringLiteral("user");
    case Role::system:
        return QStringLiteral("system");
    case Role::tool:
        return QStringLiteral("tool");
    case Role::assistant:
        break;
    }
    return QStringLiteral("assistant");
}

// Each role in allRoles() is tried in turn, so a role left out of that list could never be
// decoded.
std::optional<Role> roleFromRawValue(const QString &text) {
    for (Role role : allRoles()) {
        if (rawValue(role) == text)
            return role;
    }
    return std::nullopt;
}

QJsonValue toJson(Role role) {
    return rawValue(role);
}

Role roleFromJson(const QJsonValue &json) {
    // A missing or null value is reported as KeyNotFound, while a present but unknown text is
    // DataCorrupted. For example, "Assistant" fails as DataCorrupted because matching is
    // case-sensitive.
    if (json.isUndefined() || json.isNull())
        throw DecodingError(DecodingError::Kind::KeyNotFound,
                            QStringLiteral("No value associated with key \"role\"."));
    // A value that is not a string is passed to toString, with the key named as the context.
    const QString text = JsonFields::toString(json, QStringLiteral("key \"role\""));
    if (const auto role = roleFromRawValue(text))
        return *role;
    throw DecodingError(
        DecodingError::Kind::DataCorrupted,
        QStringLiteral("Cannot initialize Role from invalid String value %1").arg(text));
}

} // namespace AIService
