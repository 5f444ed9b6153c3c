#pragma once

#include <QStringView>

namespace LineBreaks {

// LF, VT, FF, CR, NEL and the line and paragraph separators: each starts a new line wherever the
// text is shown or written line by line.
constexpr bool isLineBreak(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

inline bool contains(QStringView text) {
    for (const QChar c : text) {
        if (isLineBreak(c.unicode()))
            return true;
    }
    return false;
}

} // namespace LineBreaks
