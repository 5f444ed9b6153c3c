#pragma once

#include <QLatin1StringView>
#include <QString>

#include <array>
#include <optional>
#include <utility>

// The raw texts of a small enumeration, looked up both ways; any text not in the table gives
// no value (exact, case-sensitive).
template<typename Enum, std::size_t Size> class RawValueTable {
public:
    constexpr explicit RawValueTable(std::array<std::pair<Enum, const char *>, Size> entries)
        : m_entries(entries) {}

    QString rawValue(Enum value) const {
        for (const auto &[entry, raw] : m_entries) {
            if (entry == value)
                return QString::fromLatin1(raw);
        }
        return {};
    }

    std::optional<Enum> fromRawValue(const QString &text) const {
        for (const auto &[entry, raw] : m_entries) {
            if (text == QLatin1StringView(raw))
                return entry;
        }
        return std::nullopt;
    }

private:
    std::array<std::pair<Enum, const char *>, Size> m_entries;
};
