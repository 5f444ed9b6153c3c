#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace Utf8 {

// Decodes bytes that must be well-formed UTF-8 (no overlong forms, no encoded surrogates, no cut
// sequence at the end); anything else gives no text rather than replacement characters.
// A leading byte-order mark is kept as U+FEFF, like any other character.
std::optional<QString> decodeStrict(QByteArrayView bytes);

} // namespace Utf8
