/*
 * Lays out and draws a list of images in a grid whose column count comes from
 * ChatFragmentsViewModel::gridColumns for a given width. cellRects is the only layout routine:
 * heightForWidth, paintEvent and mouseReleaseEvent each recompute it, so sizing, drawing and
 * hit-testing always agree. setImages replaces the list, then asks the layout for new geometry and
 * schedules a repaint. A release over an image emits imagePressed with that image's index.
 */
#include "ui/fragments/ImagesGridView.h"

#include "ui/fragments/ChatFragmentsViewModel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

ImagesGridView::ImagesGridView(QWidget *parent)
    : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Height-for-width makes layouts ask heightForWidth for the height at the width they give.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);
}

void ImagesGridView::setImages(const QList<QImage> &images) {
    m_images = images;
    updateGeometry();
    update();
}

int ImagesGridView::columns() const {
    return ChatFragmentsViewModel::gridColumns(width());
}

QList<QRect> ImagesGridView::cellRects(int width) const {
    QList<QRect> rects;
    const int n = ChatFragmentsViewModel::gridColumns(width);
    // With no columns there are no rects, so heightForWidth returns 0 and nothing is drawn or hit.
    if (n == 0)
        return rects;
    // Gaps are taken out before dividing. Example: width 480 with 3 columns gives (480 - 2 * 6) /
    // 3 = 156; the cell is never narrower than 10.
    const int cellWidth = std::max(10, (width - (n - 1) * spacing) / n);
    int top = 0;
    for (int start = 0; start < m_images.size(); start += n) {
        int rowHeight = 0;
        const int end = std::min<int>(start + n, int(m_images.size()));
        for (int i = start; i < end; ++i) {
            const QImage &image = m_images.at(i);
            // The huge height bound leaves the cell width as the limit. Example: a 312 by 200
            // image into a 156 cell becomes 156 by 100.
            const QSize fitted = image.size().scaled(cellWidth, 1 << 20, Qt::KeepAspectRatio);
            rects.append(
                QRect((i - start) * (cellWidth + spacing), top, fitted.width(), fitted.height()));
            rowHeight = std::max(rowHeight, fitted.height());
        }
        // Each image sits centred in its row.
        for (int i = start; i < end; ++i)
            rects[i].translate(0, (rowHeight - rects[i].height()) / 2);
        // The next row starts below this row's tallest image plus the spacing.
        top += rowHeight + spacing;
    }
    return rects;
}

int ImagesGridView::heightForWidth(int width) const {
    int bottom = 0;
    for (const QRect &rect : cellRects(width))
        bottom = std::max(bottom, rect.bottom() + 1);
    return bottom;
}

QSize ImagesGridView::sizeHint() const {
    const int width = 3 * ChatFragmentsViewModel::gridCellWidth;
    return {width, heightForWidth(width)};
}

void ImagesGridView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QList<QRect> rects = cellRects(width());
    for (int i = 0; i < rects.size(); ++i) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rects.at(i)), 6, 6);
        p.save();
        p.setClipPath(clip);
        // Each image has exactly one rect, so rect i and image i match.
        p.drawImage(rects.at(i), m_images.at(i));
        p.restore();
    }
}

void ImagesGridView::mouseReleaseEvent(QMouseEvent *event) {
    const QList<QRect> rects = cellRects(width());
    for (int i = 0; i < rects.size(); ++i)
        if (rects.at(i).contains(event->position().toPoint())) {
            emit imagePressed(i);
            return;
        }
    QWidget::mouseReleaseEvent(event);
}
