#include "ui/kit/FocusMark.h"

#include "ui/kit/NamedColor.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace {

class MarkOver final : public QObject {
public:
    explicit MarkOver(QWidget *control)
        : QObject(control)
        , m_control(control) {
        control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != m_control || event->type() != QEvent::Paint || !m_control->hasFocus())
            return false;
        // QObject::event is public: the control's own paint, past this filter.
        static_cast<QObject *>(m_control)->event(event);
        QPainter painter(m_control);
        FocusMark::paint(painter, *m_control, m_control->height() / 2.0);
        return true;
    }

private:
    QWidget *m_control;
};

} // namespace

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

void FocusMark::drawOver(QWidget *control) {
    new MarkOver(control);
}
