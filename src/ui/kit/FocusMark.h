#pragma once

#include <QColor>

class QPainter;
class QRectF;
class QTabBar;
class QWidget;

// The keyboard focus mark of the app's controls: a ring in the accent colour just inside the
// control's edge, drawn while the control has the focus. A control's paint event ends with it;
// one filled with the accent colour itself passes a colour that stands out on it.
namespace FocusMark {
void paint(QPainter &painter, const QWidget &control, qreal cornerRadius, const QColor &color = {});
// The same ring round `area` of the control only (its part that has the keyboard).
void paint(QPainter &painter, const QWidget &control, const QRectF &area, qreal cornerRadius,
           const QColor &color = {});

// For a control of Qt's whose paint event the app does not write (a slider, a line edit's
// button): the mark, with ends as round as the control is high, is drawn over each of its paints
// while it has the focus, for as long as the control lives.
void drawOver(QWidget *control);
// The same for a tab bar, round its current tab alone: the tab the arrow keys move from. The
// style marks it by its background only, too faint against its neighbours to be found.
void drawOverCurrentTab(QTabBar *tabs);
} // namespace FocusMark
