#include "core/util/JpegData.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>

std::optional<QByteArray> jpegData(const QImage &image, double compressionFactor) {
    if (image.isNull())
        return std::nullopt;
    // The pixels alone: an image read from a file carries that file's text fields (a PNG's
    // creation and change dates, its author, its comments), and the JPEG writer would copy every
    // one of them into the bytes that leave the machine.
    QImage opaque(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                  image.format());
    if (image.colorCount() > 0)
        opaque.setColorTable(image.colorTable());
    opaque.setColorSpace(image.colorSpace());
    if (image.hasAlphaChannel()) {
        opaque = QImage(image.size(), QImage::Format_RGB32);
        opaque.setDevicePixelRatio(image.devicePixelRatio());
        // The painter copies the pixel values as they are: they still mean the colours of the
        // image's profile, which goes with them so that the colours do not shift.
        opaque.setColorSpace(image.colorSpace());
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(int(std::lround(std::clamp(compressionFactor, 0.0, 1.0) * 100)));
    if (!writer.write(opaque))
        return std::nullopt;
    return bytes;
}
