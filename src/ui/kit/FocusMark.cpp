#include "ui/kit/FocusMark.h"

#include "ui/kit/NamedColor.h"

#include <QPainter>
#include <QWidget>

void FocusMark::paint(QPainter &painter, const QWidget &control, qreal cornerRadius,
                      const QColor &color) {
    if (!control.hasFocus())
        return;
    painter.save();
    painter.resetTransform();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color.isValid() ? color : NamedColor::color(QStringLiteral("v2a1")), 2));
    // A ring of its own colour sits a little further in, clear of the fill's edge.
    const qreal inset = color.isValid() ? 3 : 1;
    painter.drawRoundedRect(QRectF(control.rect()).adjusted(inset, inset, -inset, -inset),
                            cornerRadius, cornerRadius);
    painter.restore();
}
