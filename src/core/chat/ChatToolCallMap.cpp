#include "core/chat/ChatToolCallMap.h"

#include <tuple>

namespace {
// A key of ASCII digits only; its value compares as (length without leading zeros, text).
bool isDecimal(const QString &key) {
    if (key.isEmpty())
        return false;
    for (QChar c : key) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QStringView significantDigits(const QString &key) {
    qsizetype start = 0;
    while (start + 1 < key.size() && key.at(start) == QLatin1Char('0'))
        ++start;
    return QStringView(key).mid(start);
}
} // namespace

bool ToolCallKeyLess::operator()(const QString &left, const QString &right) const {
    const bool leftDecimal = isDecimal(left);
    const bool rightDecimal = isDecimal(right);
    if (leftDecimal != rightDecimal)
        return leftDecimal;
    if (!leftDecimal)
        return left < right;
    const QStringView a = significantDigits(left);
    const QStringView b = significantDigits(right);
    // Same value, different spelling ("01" and "1"): fall back to the text so the order is strict.
    return std::make_tuple(a.size(), a, left) < std::make_tuple(b.size(), b, right);
}
