#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace Base64 {

// Standard base64 with padding, nothing else: the length must be a multiple of four, "=" may only
// close the text (at most two), and every other character must be of the standard alphabet.
// Qt's own decoder accepts missing padding, so it cannot tell a truncated value from a whole one.
std::optional<QByteArray> decodeStrict(QByteArrayView text);

} // namespace Base64
