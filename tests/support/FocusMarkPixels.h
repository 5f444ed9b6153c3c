#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

// The focus mark read from the pixels of a grab: a control that has the keyboard draws a ring in
// the mark's colour, which nothing else near it is drawn in.
namespace FocusMarkPixels {

// Whether a pixel of `image` inside `area` (the whole image when null) is `mark`, within what
// the edge of an anti-aliased stroke blends away.
inline bool shown(const QImage &image, const QColor &mark, const QRect &area = {}) {
    const QRect scanned = area.isNull() ? image.rect() : area & image.rect();
    for (int y = scanned.top(); y <= scanned.bottom(); ++y)
        for (int x = scanned.left(); x <= scanned.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - mark.red()) <= 24 && qAbs(c.green() - mark.green()) <= 24 &&
                qAbs(c.blue() - mark.blue()) <= 24)
                return true;
        }
    return false;
}

} // namespace FocusMarkPixels
