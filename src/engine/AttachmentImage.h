#pragma once

#include <QImage>
#include <QSize>

// Pictures sent with a message are bounded to 1568 px on the longer side, which the providers
// accept without scaling them again.
namespace AttachmentImage {

inline constexpr int kMaxSide = 1568;

// The size a picture is drawn at: the longer side becomes kMaxSide, the aspect ratio kept.
QSize targetSize(QSize size);

// The picture redrawn at targetSize when it is at least that large; otherwise unchanged (small
// pictures are never enlarged). CPU work: callers run it on the thread pool.
QImage scaled(const QImage &image);

} // namespace AttachmentImage
