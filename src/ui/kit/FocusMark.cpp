#include "ui/kit/FocusMark.h"

#include "ui/kit/NamedColor.h"

#include <QEvent>
#include <QPainter>
#include <QTabBar>
#include <QWidget>

#include <functional>

namespace {

class MarkOver final : public QObject {
public:
    // `area` gives the part of the control the ring goes round; the whole control without it.
    explicit MarkOver(QWidget *control, std::function<QRect()> area = {})
        : QObject(control)
        , m_control(control)
        , m_area(std::move(area)) {
        control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != m_control || event->type() != QEvent::Paint || !m_control->hasFocus())
            return false;
        // QObject::event is public: the control's own paint, past this filter.
        static_cast<QObject *>(m_control)->event(event);
        QPainter painter(m_control);
        if (!m_area) {
            FocusMark::paint(painter, *m_control, m_control->height() / 2.0);
            return true;
        }
        if (const QRect area = m_area(); area.isValid())
            FocusMark::paint(painter, *m_control, QRectF(area), 4);
        return true;
    }

private:
    QWidget *m_control;
    std::function<QRect()> m_area;
};

} // namespace

void FocusMark::paint(QPainter &painter, const QWidget &control, qreal cornerRadius,
                      const QColor &color) {
    paint(painter, control, QRectF(control.rect()), cornerRadius, color);
}

void FocusMark::paint(QPainter &painter, const QWidget &control, const QRectF &area,
                      qreal cornerRadius, const QColor &color) {
    if (!control.hasFocus())
        return;
    painter.save();
    painter.resetTransform();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color.isValid() ? color : NamedColor::color(QStringLiteral("v2a1")), 2));
    // A ring of its own colour sits a little further in, clear of the fill's edge.
    const qreal inset = color.isValid() ? 3 : 1;
    painter.drawRoundedRect(area.adjusted(inset, inset, -inset, -inset), cornerRadius,
                            cornerRadius);
    painter.restore();
}

void FocusMark::drawOver(QWidget *control) {
    new MarkOver(control);
}

void FocusMark::drawOverCurrentTab(QTabBar *tabs) {
    new MarkOver(tabs, [tabs] { return tabs->tabRect(tabs->currentIndex()); });
}
