/*
 * Turns a title into one display line: drops bidirectional controls and makes each run of line
 * breaks, with the spaces and tabs around it, a single space.
 */
#include "core/util/OneLineTitle.h"

#include "core/util/LineBreaks.h"

namespace {

bool isDirectionalControl(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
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
        if (LineBreaks::isLineBreak(c)) {
            // Blanks before a break are trimmed here and blanks after it are skipped below, so "a
            // \n\n b" becomes "a b", and a break at either end adds nothing.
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
