/*
 * Paints one image scaled to the widget's width, centred and clipped to rounded corners, at the
 * height heightForWidth() gives the layout.
 */
#include "ui/fragments/FittedImageView.h"

#include <QPainter>
#include <QPainterPath>

FittedImageView::FittedImageView(const QImage &image, int cornerRadius, QWidget *parent)
    : QWidget(parent)
    , m_image(image)
    , m_cornerRadius(cornerRadius) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize FittedImageView::fittedSize(int width) const {
    if (m_image.isNull() || width <= 0)
        return {0, 0};
    const int w = std::min(width, m_image.width());
    // The 64-bit product keeps large images from overflowing; a 1000×600 image at width 400 is
    // 400×240, and at width 2000 stays 1000×600.
    return {w, int(qint64(w) * m_image.height() / m_image.width())};
}

void FittedImageView::paintEvent(QPaintEvent *) {
    if (m_image.isNull())
        return;
    QSize size = fittedSize(width());
    if (size.height() > height()) // a layout that gave less height: fit that instead
        size = m_image.size().scaled(QSize(width(), height()), Qt::KeepAspectRatio);
    // Centred horizontally, drawn from the top edge.
    const QRect target(QPoint((width() - size.width()) / 2, 0), size);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(target), m_cornerRadius, m_cornerRadius);
    p.setClipPath(clip);
    p.drawImage(target, m_image);
}
