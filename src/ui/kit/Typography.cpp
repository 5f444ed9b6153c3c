/*
 * Maps each text style to a pixel size and weight on the platform's general system font, and
 * builds a fixed-width font that keeps another font's size and weight.
 */
#include "ui/kit/Typography.h"

#include <QFontDatabase>

namespace Typography {

int pixelSize(TextStyle style) {
    switch (style) {
    case TextStyle::largeTitle:
        return 26;
    case TextStyle::title:
        return 22;
    case TextStyle::title2:
        return 17;
    case TextStyle::title3:
        return 15;
    case TextStyle::headline:
    case TextStyle::body:
        return 13;
    case TextStyle::callout:
        return 12;
    case TextStyle::subheadline:
        return 11;
    case TextStyle::footnote:
    case TextStyle::caption:
        return 10;
    }
    // Reached only for a value outside the enumerators, which then gets the body size.
    return 13;
}

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

// Headline has the same 13 pixels as body and differs only by its demi-bold weight.
QFont font(TextStyle style) {
    return systemFont(pixelSize(style),
                      style == TextStyle::headline ? QFont::DemiBold : QFont::Normal);
}

QFont monospaced(const QFont &base) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // pixelSize() is -1 for a font sized in points, so such a base passes on its point size
    // instead.
    if (base.pixelSize() > 0)
        f.setPixelSize(base.pixelSize());
    else
        f.setPointSizeF(base.pointSizeF());
    f.setWeight(base.weight());
    return f;
}

} // namespace Typography
