/*
 * Paints the context-window rule: the label "Context Window" in the named colour "v2a1" followed
 * by a small down arrow, centred in the area that the owning list's function returns for the
 * widget's rect, with a one-pixel line on each side that stops 20 pixels short of the label.
 */
#include "ui/messages/ContextWindowMarker.h"

#include "ui/kit/NamedColor.h"
#include "ui/kit/SystemSymbol.h"
#include "ui/kit/Typography.h"

#include <QPainter>

ContextWindowMarker::ContextWindowMarker(Area area, int arrowRaise, QWidget *parent)
    : QWidget(parent)
    , m_area(std::move(area))
    , m_arrowRaise(arrowRaise) {
    setFixedHeight(30);
}

void ContextWindowMarker::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QColor accent = NamedColor::color(QStringLiteral("v2a1"));
    const QFont font = Typography::font(TextStyle::body);
    const QString text = QStringLiteral("Context Window");
    const int textWidth = QFontMetrics(font).horizontalAdvance(text);
    // The label spans the text, a 4px gap and the 10px arrow; text 100 wide gives a label 114
    // wide, and x puts its middle on the area's centre.
    const int labelWidth = textWidth + 4 + 10;
    const QRect area = m_area(rect());
    const int x = area.center().x() - labelWidth / 2;
    const int y = height() / 2;
    p.fillRect(QRect(area.left(), y, x - 20 - area.left(), 1), accent);
    p.fillRect(QRect(x + labelWidth + 20, y, area.right() - x - labelWidth - 20, 1), accent);
    p.setPen(accent);
    p.setFont(font);
    p.drawText(QRect(x, 0, textWidth, height()), Qt::AlignVCenter, text);
    // The arrow's top sits m_arrowRaise pixels above the line's y, so each list sets how it lines
    // up with the text.
    p.drawPixmap(
        x + textWidth + 4, y - m_arrowRaise,
        SystemSymbol::pixmap(QStringLiteral("arrow.down"), 10, accent, devicePixelRatioF()));
}
