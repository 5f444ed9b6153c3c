/*
 * Draws a 270-degree arc whose start angle follows a looping animation from 0 to 360, one turn per
 * second. Each new value repaints the widget, and the animation runs only while the widget is
 * shown.
 */
#include "ui/knowledge/LoadingIndicator.h"

#include <QPainter>
#include <QPalette>

LoadingIndicator::LoadingIndicator(QWidget *parent)
    : QWidget(parent) {
    setFixedWidth(30);
    m_turn.setStartValue(0);
    m_turn.setEndValue(360);
    m_turn.setDuration(1000);
    // A loop count of -1 repeats without end until hideEvent stops it.
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void LoadingIndicator::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 4 pixels leave room for the 2-pixel pen; at 30 by 20 the box is 16 square at (7, 2).
    const int side = qMin(width(), height()) - 4;
    const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    QPen pen(palette().color(QPalette::WindowText), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const int angle = m_turn.currentValue().toInt();
    // Angles are in sixteenths of a degree, and a negative start turns the arc clockwise as the
    // value grows.
    painter.drawArc(box, -angle * 16, 270 * 16);
}

void LoadingIndicator::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_turn.start();
}

void LoadingIndicator::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    m_turn.stop();
}
