#pragma once

#include <QString>

#include <optional>

// The speaker of a chat message. `image` and `fragment` messages stay in the chat and never
// reach a provider.
enum class ChatRole { user, assistant, system, tool, image, fragment };

QString chatRoleRawValue(ChatRole role);
// Exact, case-sensitive match of a raw value; any other text gives no role.
std::optional<ChatRole> chatRoleFromRawValue(const QString &text);
