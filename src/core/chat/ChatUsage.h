#pragma once

#include "core/chat/PersistantChat.h"

#include <QJsonObject>
#include <QJsonValue>

#include <optional>

// Token counts a provider reported, kept on messages and tool calls.
struct ChatUsage {
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;

    bool operator==(const ChatUsage &) const = default;

    // Absent counts are left out; a missing key or null reads as absent, any other
    // non-integer value fails the whole decoding.
    QJsonObject toJson() const;
    static std::optional<ChatUsage> fromJson(const QJsonValue &value);

    // The same counts in the store's record.
    static std::optional<ChatUsage> fromStored(const std::optional<PersistantChat::Usage> &stored);
    static std::optional<PersistantChat::Usage> toStored(const std::optional<ChatUsage> &usage);
};
