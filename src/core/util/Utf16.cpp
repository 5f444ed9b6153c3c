/*
 * Replaces unpaired UTF-16 surrogates with U+FFFD in two passes, the second run only when the
 * first finds one.
 */
#include "core/util/Utf16.h"

namespace Utf16 {

QString withoutLoneSurrogates(QString text) {
    const qsizetype size = text.size();
    const QChar *units = text.constData();
    qsizetype i = 0;
    // The usual text holds none: it is returned without a copy.
    for (; i < size; ++i) {
        if (units[i].isHighSurrogate() && i + 1 < size && units[i + 1].isLowSurrogate())
            ++i;
        else if (units[i].isSurrogate())
            break;
    }
    if (i == size)
        return text;
    // data() takes the string's own copy only now. The second pass starts at the first lone unit,
    // since all before it is valid: a high surrogate followed by 'a', or a lone low one, becomes
    // U+FFFD.
    QChar *out = text.data();
    for (; i < size; ++i) {
        if (out[i].isHighSurrogate() && i + 1 < size && out[i + 1].isLowSurrogate())
            ++i;
        else if (out[i].isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return text;
}

} // namespace Utf16
