/*
 * Converts token usage between its JSON, stored and in-memory forms.
 */
#include "core/chat/ChatUsage.h"

#include <cmath>

namespace {
// A whole JSON number; null or missing gives an absent count, `ok` false for anything else.
std::optional<qint64> readCount(const QJsonObject &object, const QString &key, bool &ok) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const double number = value.toDouble(std::nan(""));
    if (!value.isDouble() || !std::isfinite(number) || std::trunc(number) != number) {
        ok = false;
        return std::nullopt;
    }
    return static_cast<qint64>(number);
}
} // namespace

QJsonObject ChatUsage::toJson() const {
    // Absent counts are left out, and fromJson reads them back as absent.
    QJsonObject object;
    if (inputTokens)
        object.insert(QStringLiteral("inputTokens"), *inputTokens);
    if (outputTokens)
        object.insert(QStringLiteral("outputTokens"), *outputTokens);
    return object;
}

std::optional<ChatUsage> ChatUsage::fromJson(const QJsonValue &value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    bool ok = true;
    ChatUsage usage;
    usage.inputTokens = readCount(object, QStringLiteral("inputTokens"), ok);
    usage.outputTokens = readCount(object, QStringLiteral("outputTokens"), ok);
    // Both counts are read before ok is checked. One bad count drops the whole usage, while
    // missing counts just stay absent.
    if (!ok)
        return std::nullopt;
    return usage;
}

std::optional<ChatUsage> ChatUsage::fromStored(const std::optional<PersistantChat::Usage> &stored) {
    if (!stored)
        return std::nullopt;
    return ChatUsage{stored->inputTokens, stored->outputTokens};
}

std::optional<PersistantChat::Usage> ChatUsage::toStored(const std::optional<ChatUsage> &usage) {
    if (!usage)
        return std::nullopt;
    return PersistantChat::Usage{usage->inputTokens, usage->outputTokens};
}
