#include "core/util/OneLineTitle.h"

namespace {

bool isDirectionalControl(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

// LF, VT, FF, CR, NEL and the line and paragraph separators: each would start a new line.
bool isLineBreak(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

} // namespace

QString OneLineTitle::shown(const QString &title) {
    QString line;
    line.reserve(title.size());
    bool afterBreak = false;
    for (const QChar ch : title) {
        const char16_t c = ch.unicode();
        if (isDirectionalControl(c))
            continue;
        if (isLineBreak(c)) {
            while (!line.isEmpty() && isBlank(line.back().unicode()))
                line.chop(1);
            afterBreak = true;
            continue;
        }
        if (afterBreak) {
            if (isBlank(c))
                continue;
            if (!line.isEmpty())
                line.append(u' ');
            afterBreak = false;
        }
        line.append(ch);
    }
    return line;
}
