#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

// The image as JPEG bytes at `compressionFactor` (0 smallest … 1 best; 0.9 for attachments).
// JPEG has no alpha, so transparent parts are laid on opaque white first rather than turning
// black. None for a null image or when encoding fails.
std::optional<QByteArray> jpegData(const QImage &image, double compressionFactor);
