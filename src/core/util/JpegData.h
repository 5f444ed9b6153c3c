#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

// How attached images are compressed before they are sent or counted.
inline constexpr double kAttachmentJpegQuality = 0.9;

// The image as JPEG bytes at `compressionFactor` (0 smallest … 1 best).
// JPEG has no alpha, so transparent parts are laid on opaque white first rather than turning
// black. None for a null image or when encoding fails.
std::optional<QByteArray> jpegData(const QImage &image, double compressionFactor);
