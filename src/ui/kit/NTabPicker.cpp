/*
 * Draws a row of equal tabs on a rounded track and moves a highlight plate to the chosen one. The
 * holder's value lives in m_bound: showEvent and setSelectionValue hand it to select with no
 * animation and no report, while a press on another tab calls select animated and emits
 * selectionValueChanged. select finds the tab by comparing values and either sets m_highlight at
 * once or starts m_slide from the old plate, whose value changes repaint. paintEvent recomputes
 * the plate from tabRect whenever no slide runs.
 */
#include "ui/kit/NTabPicker.h"

#include "ui/kit/NamedColor.h"
#include "ui/kit/Typography.h"

#include <QMouseEvent>
#include <QPainter>

NTabPicker::NTabPicker(const QVariant &selectionValue, const QList<Label> &labels, QWidget *parent)
    : QWidget(parent)
    , m_labels(labels)
    , m_bound(selectionValue) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_slide.setDuration(300);
    // OutBack overshoots the target a little and settles back, so the plate springs into place.
    m_slide.setEasingCurve(QEasingCurve(QEasingCurve::OutBack));
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_highlight = v.toRectF();
        update();
    });
}

// With two labels of one value the first wins; no selection, or a value no label has, gives -1.
int NTabPicker::selectedIndex() const {
    if (!m_selection)
        return -1;
    for (int i = 0; i < m_labels.size(); ++i) {
        if (m_labels[i].selectionValue == *m_selection)
            return i;
    }
    return -1;
}

QRect NTabPicker::tabRect(int index) const {
    if (m_labels.isEmpty())
        return {};
    // Integer division leaves the remainder to the last tab: width 301 with 3 labels gives tabs of
    // 100, 100 and 101 pixels.
    const int w = width() / int(m_labels.size());
    const int x = index * w;
    const int right = index == m_labels.size() - 1 ? width() : x + w;
    return QRect(x, 0, right - x, height());
}

QSize NTabPicker::sizeHint() const {
    // 120 pixels per tab, and one tab's width for an empty picker: 3 labels ask for 360 by 32.
    return {120 * int(qMax<qsizetype>(1, m_labels.size())), 32};
}

void NTabPicker::setSelectionValue(const QVariant &value) {
    m_bound = value;
    // While hidden only m_bound changes; the next showEvent applies it.
    if (isVisible() && m_selection != value)
        select(value, false, false);
}

void NTabPicker::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    select(m_bound, false, false);
}

void NTabPicker::select(const std::optional<QVariant> &value, bool animated, bool byUser) {
    m_selection = value;
    const int index = selectedIndex();
    // Inset by 2 pixels so the plate sits inside the track; a value of no tab gives a null
    // rectangle and no plate is painted.
    const QRectF target = index >= 0 ? QRectF(tabRect(index)).adjusted(2, 2, -2, -2) : QRectF();
    // Stopped first, so a running slide cannot keep writing its old end value over the new one.
    m_slide.stop();
    // Slides only from a plate already shown to a real target; the first showing jumps straight to
    // the tab.
    if (animated && !m_highlight.isNull() && !target.isNull()) {
        m_slide.setStartValue(m_highlight);
        m_slide.setEndValue(target);
        m_slide.start();
    } else {
        m_highlight = target;
    }
    if (value) {
        m_bound = *value;
        // Only presses report, so the holder's own settings are never echoed back to it.
        if (byUser)
            emit selectionValueChanged(*value);
    }
    update();
}

void NTabPicker::mousePressEvent(QMouseEvent *event) {
    for (int i = 0; i < m_labels.size(); ++i) {
        if (!tabRect(i).contains(event->position().toPoint()))
            continue;
        // The highlighted tab takes no clicks.
        if (i != selectedIndex())
            select(m_labels[i].selectionValue, true, true);
        return;
    }
}

void NTabPicker::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(NamedColor::color(QStringLiteral("v2b3")));
    p.drawRoundedRect(QRectF(rect()), 12, 12);
    const int index = selectedIndex();
    if (index >= 0) {
        // A resize since the last selection: keep the highlight on its tab.
        if (m_slide.state() != QAbstractAnimation::Running)
            m_highlight = QRectF(tabRect(index)).adjusted(2, 2, -2, -2);
        p.setBrush(NamedColor::color(QStringLiteral("v2b4")));
        p.drawRoundedRect(m_highlight, 10, 10);
        // The chosen tab's plate hardly differs from the track (in the dark appearance least of
        // all): a ring in the accent colour marks it.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(NamedColor::color(QStringLiteral("v2a1")), 2));
        p.drawRoundedRect(m_highlight.adjusted(1, 1, -1, -1), 9, 9);
        p.setPen(Qt::NoPen);
    }
    p.setFont(Typography::systemFont(15));
    p.setPen(palette().color(QPalette::WindowText));
    for (int i = 0; i < m_labels.size(); ++i)
        p.drawText(tabRect(i), Qt::AlignCenter, m_labels[i].label);
}
