#pragma once

#include <QFont>

// The platform's text styles and control sizes, in logical pixels.
enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    callout,
    subheadline,
    footnote,
    caption
};

enum class ControlSize { mini, small, regular, large, extraLarge };

namespace Typography {

int pixelSize(TextStyle style);
QFont font(TextStyle style);
// The system font at a given size.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);
QFont monospaced(const QFont &base);

} // namespace Typography
