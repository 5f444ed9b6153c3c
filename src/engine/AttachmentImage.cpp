#include "engine/AttachmentImage.h"

namespace AttachmentImage {

QSize targetSize(QSize size) {
    if (size.width() <= 0 || size.height() <= 0)
        return size;
    const double ratio = double(size.width()) / double(size.height());
    if (ratio <= 1.0)
        return {qRound(kMaxSide * ratio), kMaxSide};
    return {kMaxSide, qRound(kMaxSide / ratio)};
}

QImage scaled(const QImage &image) {
    if (image.isNull())
        return image;
    const QSize target = targetSize(image.size());
    if (target.isEmpty() || image.width() < target.width() || image.height() < target.height())
        return image;
    // Qt's smooth scaling averages the source area, the high-quality interpolation a downscale
    // needs; a picture already at the target size comes back as an equal copy.
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace AttachmentImage
