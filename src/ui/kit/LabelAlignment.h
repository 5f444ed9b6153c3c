#pragma once

#include <Qt>

class QLabel;

// Lines a label's text up with the layout direction, as the controls around it are. QLabel aligns
// plain text by the direction of the text itself, so a left-to-right caption would stay at the
// left edge of a right-to-left form. `alignment` is logical (leading, trailing, centred) and
// follows later changes of the label's layout direction; a later call replaces it.
namespace LabelAlignment {

void follow(QLabel *label, Qt::Alignment alignment);

} // namespace LabelAlignment
