/*
 * Converts chat roles to and from their raw text through one table, so both directions use the
 * same six pairs.
 */
#include "core/chat/ChatRole.h"

#include "core/chat/RawValueTable.h"

namespace {
constexpr RawValueTable<ChatRole, 6> kRoles({{
    {ChatRole::user, "user"},
    {ChatRole::assistant, "assistant"},
    {ChatRole::system, "system"},
    {ChatRole::tool, "tool"},
    {ChatRole::image, "image"},
    {ChatRole::fragment, "fragment"},
}});
} // namespace

QString chatRoleRawValue(ChatRole role) {
    return kRoles.rawValue(role);
}

std::optional<ChatRole> chatRoleFromRawValue(const QString &text) {
    return kRoles.fromRawValue(text);
}
