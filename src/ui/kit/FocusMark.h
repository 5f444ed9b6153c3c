#pragma once

#include <QColor>

class QPainter;
class QWidget;

// The keyboard focus mark of the app's controls: a ring in the accent colour just inside the
// control's edge, drawn while the control has the focus. A control's paint event ends with it;
// one filled with the accent colour itself passes a colour that stands out on it.
namespace FocusMark {
void paint(QPainter &painter, const QWidget &control, qreal cornerRadius, const QColor &color = {});

// For a control of Qt's whose paint event the app does not write (a slider, a line edit's
// button): the mark, with ends as round as the control is high, is drawn over each of its paints
// while it has the focus, for as long as the control lives.
void drawOver(QWidget *control);
} // namespace FocusMark
