#include "core/chat/ChatRole.h"

#include <array>

namespace {
constexpr std::array<std::pair<ChatRole, const char *>, 6> kRoles{{
    {ChatRole::user, "user"},
    {ChatRole::assistant, "assistant"},
    {ChatRole::system, "system"},
    {ChatRole::tool, "tool"},
    {ChatRole::image, "image"},
    {ChatRole::fragment, "fragment"},
}};
} // namespace

QString chatRoleRawValue(ChatRole role) {
    for (const auto &[value, raw] : kRoles) {
        if (value == role)
            return QString::fromLatin1(raw);
    }
    return {};
}

std::optional<ChatRole> chatRoleFromRawValue(const QString &text) {
    for (const auto &[value, raw] : kRoles) {
        if (text == QLatin1String(raw))
            return value;
    }
    return std::nullopt;
}
