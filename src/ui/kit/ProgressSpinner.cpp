/*
 * Turns a 270-degree arc a step every 50 ms; the timer runs only between showEvent and hideEvent,
 * so a hidden spinner does no work.
 */
#include "ui/kit/ProgressSpinner.h"

#include "ui/kit/NamedColor.h"

#include <QPainter>

#include <algorithm>

ProgressSpinner::ProgressSpinner(int size, QWidget *parent)
    : QWidget(parent)
    , m_size(size) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees make a turn, 0.6 seconds per revolution.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void ProgressSpinner::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_timer.start();
}

void ProgressSpinner::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

void ProgressSpinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // An eighth of the size, at least 1.5: size 16 gives a pen of 2.
    QPen pen(NamedColor::color(QStringLiteral("v2b5")), std::max(1.5, m_size / 8.0));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const qreal inset = pen.widthF();
    // Angles are in sixteenths of a degree; the start going negative as m_angle grows turns the
    // arc clockwise.
    p.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -m_angle * 16, 270 * 16);
}
