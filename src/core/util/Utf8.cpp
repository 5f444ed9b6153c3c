/*
 * Decodes UTF-8 strictly and gives no text on any decoding error.
 */
#include "core/util/Utf8.h"

#include <QStringDecoder>

namespace Utf8 {

std::optional<QString> decodeStrict(QByteArrayView bytes) {
    // Stateless treats the bytes as complete, so a sequence cut at the end is an error, not held
    // back.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace Utf8
