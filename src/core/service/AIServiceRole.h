#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace AIService {

// Who speaks in a message or a reply chunk.
enum class Role { user, system, tool, assistant };

QList<Role> allRoles();
QString rawValue(Role role);
// Exact, case-sensitive: "User" or " user" give none.
std::optional<Role> roleFromRawValue(const QString &text);

QJsonValue toJson(Role role);
// Throws DecodingError for anything but one of the four raw values.
Role roleFromJson(const QJsonValue &json);

} // namespace AIService
