/*
 * Shared buttons built on StyledButton, which tracks hover state and keeps hover and press
 * progress values animated between 0 and 1. IconButton, TextButton and CircleXButton read those
 * values in paintEvent to scale and fade their faces. Each subclass maps a ControlSize to Metrics
 * that both sizeHint and paintEvent use. Each animation restarts from the current progress, so
 * reversing mid-way continues smoothly. Every paintEvent ends with the focus mark.
 */
#include "ui/kit/Buttons.h"

#include "ui/kit/FocusMark.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/SystemSymbol.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// Shifts the centre to the origin, scales, then shifts back, so the rect shrinks in place. Calls
// compound: a press scale of 0.9 followed by a plate scale of 0.9 gives 0.81.
void scaleAboutCentre(QPainter &p, const QRectF &rect, qreal scale) {
    p.translate(rect.center());
    p.scale(scale, scale);
    p.translate(-rect.center());
}

} // namespace

StyledButton::StyledButton(QWidget *parent)
    : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Tab focus only, so a click never moves the focus here.
    setFocusPolicy(Qt::TabFocus);
    m_hoverAnimation.setDuration(100);
    m_hoverAnimation.setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step stores the progress and repaints.
    connect(&m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_hoverProgress = v.toReal();
        update();
    });
    // A short overshoot stands in for the press spring.
    m_pressAnimation.setDuration(200);
    // OutBack overshoots the target, so the press progress briefly goes past 1, or below 0 on
    // release.
    m_pressAnimation.setEasingCurve(QEasingCurve(QEasingCurve::OutBack));
    connect(&m_pressAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_pressProgress = v.toReal();
        update();
    });
    // Press animates toward 1 and release back to 0, each from wherever the progress is now.
    connect(this, &QAbstractButton::pressed, this,
            [this] { animate(m_pressAnimation, m_pressProgress, 1); });
    connect(this, &QAbstractButton::released, this,
            [this] { animate(m_pressAnimation, m_pressProgress, 0); });
}

void StyledButton::setControlSize(ControlSize size) {
    m_controlSize = size;
    updateGeometry();
    update();
}

void StyledButton::enterEvent(QEnterEvent *event) {
    setHovering(true);
    QAbstractButton::enterEvent(event);
}

void StyledButton::leaveEvent(QEvent *event) {
    setHovering(false);
    QAbstractButton::leaveEvent(event);
}

void StyledButton::focusInEvent(QFocusEvent *event) {
    // Repaints so the focus mark appears or disappears.
    QAbstractButton::focusInEvent(event);
    update();
}

void StyledButton::focusOutEvent(QFocusEvent *event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

void StyledButton::keyPressEvent(QKeyEvent *event) {
    const int key = event->key();
    // The keypad modifier is ignored so the keypad Enter key counts. Auto-repeat is skipped so
    // holding the key clicks once.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !event->isAutoRepeat() &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void StyledButton::paintFocusMark(QPainter &p, qreal cornerRadius) const {
    FocusMark::paint(p, *this, cornerRadius);
}

void StyledButton::setHovering(bool hovering) {
    // Repeated enter or leave events with no change do not restart the animation.
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    animate(m_hoverAnimation, m_hoverProgress, hovering ? 1 : 0);
    update();
}

void StyledButton::animate(QVariantAnimation &animation, qreal from, qreal to) {
    // Stopping first lets the new start and end values take effect on restart.
    animation.stop();
    animation.setStartValue(from);
    animation.setEndValue(to);
    animation.start();
}

IconButton::Metrics IconButton::metrics(ControlSize size) {
    switch (size) {
    case ControlSize::small:
        // Fields in order: padding, height, text style, corner radius.
        return {6, 28, TextStyle::body, 6};
    case ControlSize::large:
        return {8, 42, TextStyle::title, 10};
    // Every size without its own case, mini included, gets these regular values.
    default:
        return {6, 34, TextStyle::title2, 8};
    }
}

IconButton::IconButton(const QString &symbol, QWidget *parent)
    : StyledButton(parent)
    , m_symbol(symbol) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(symbol);
}

void IconButton::setSymbol(const QString &symbol) {
    m_symbol = symbol;
    setAccessibleName(symbol);
    update();
}

int IconButton::glyphSize() const {
    // The glyph is 15% above the text style's pixel size; a pixel size of 20 gives 23.
    return qRound(Typography::pixelSize(metrics(controlSize()).textStyle) * 1.15);
}

QSize IconButton::sizeHint() const {
    const Metrics m = metrics(controlSize());
    // Example: a glyph of 23 at regular size gives 23 + 2 * 6 = 35 wide and 34 high.
    return {glyphSize() + 2 * m.padding, m.height};
}

QColor IconButton::foreground() const {
    return NamedColor::color(isDown() || isHovering() ? QStringLiteral("v2a1")
                                                      : QStringLiteral("v2b5"));
}

void IconButton::paintEvent(QPaintEvent *) {
    const Metrics m = metrics(controlSize());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The face is inset by half a pixel so antialiased edges stay inside the widget.
    const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A full press shrinks the face to 80%.
    scaleAboutCentre(p, face, 1.0 - 0.2 * pressProgress());
    // The plate shows while hovered and not pressed, growing from 0.8 as it fades in.
    const qreal plate = qBound<qreal>(0, hoverProgress() * (1.0 - pressProgress()), 1);
    // Example: hover 1 and press 0.5 give a plate of 0.5, drawn at scale 0.9 and opacity 0.5;
    // near-invisible plates are skipped.
    if (plate > 0.01) {
        p.save();
        scaleAboutCentre(p, face, 0.8 + 0.2 * plate);
        p.setOpacity(plate);
        p.setPen(Qt::NoPen);
        p.setBrush(NamedColor::color(QStringLiteral("v2a2")));
        p.drawRoundedRect(face, m.cornerRadius, m.cornerRadius);
        p.restore();
    }
    const int g = glyphSize();
    // A square glyph centred on the face.
    const QRectF glyph(face.center().x() - g / 2.0, face.center().y() - g / 2.0, g, g);
    p.drawPixmap(glyph.toRect(),
                 SystemSymbol::pixmap(m_symbol, g, foreground(), devicePixelRatioF()));
    paintFocusMark(p, m.cornerRadius);
}

TextButton::Metrics TextButton::metrics(ControlSize size) {
    switch (size) {
    case ControlSize::mini:
        return {8, 22, TextStyle::body, 6};
    case ControlSize::small:
        return {8, 28, TextStyle::caption, 6};
    case ControlSize::large:
        return {10, 42, TextStyle::title2, 10};
    default:
        return {8, 34, TextStyle::body, 8};
    }
}

TextButton::TextButton(const QString &text, QWidget *parent)
    : StyledButton(parent) {
    setText(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor TextButton::background() const {
    // A button disabled under the pointer keeps no hover look: it cannot be pressed.
    return NamedColor::color(isDown() || (isHovering() && isEnabled()) ? QStringLiteral("v2a1")
                                                                       : QStringLiteral("v2b5"));
}

void TextButton::setLeadingSymbol(const QString &symbol) {
    m_leadingSymbol = symbol;
    updateGeometry();
    update();
}

void TextButton::setTrailingSymbol(const QString &symbol, int size) {
    m_trailingSymbol = symbol;
    // An empty symbol gets size 0, so sizeHint and paintEvent leave no room for it.
    m_trailingSize = symbol.isEmpty() ? 0 : size;
    updateGeometry();
    update();
}

int TextButton::symbolSize() const {
    // The leading symbol is as tall as a line of the control's font, or 0 when there is none.
    return m_leadingSymbol.isEmpty()
               ? 0
               : QFontMetrics(Typography::font(metrics(controlSize()).textStyle)).height();
}

QSize TextButton::sizeHint() const {
    const Metrics m = metrics(controlSize());
    const QFontMetrics fm(Typography::font(m.textStyle));
    const int symbol = symbolSize();
    // Example: text 60 wide, padding 8, symbol 16 and trailing 10 give 60 + 16 + 16 + 2 + 10 =
    // 104.
    return {fm.horizontalAdvance(text()) + 2 * m.padding + (symbol ? symbol + 2 : 0) +
                m_trailingSize,
            m.height};
}

void TextButton::paintEvent(QPaintEvent *) {
    const Metrics m = metrics(controlSize());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A full press shrinks the face to 90%.
    scaleAboutCentre(p, face, 1.0 - 0.1 * pressProgress());
    p.setPen(Qt::NoPen);
    p.setBrush(background());
    p.drawRoundedRect(face, m.cornerRadius, m.cornerRadius);
    p.setPen(NamedColor::color(QStringLiteral("v2a3")));
    p.setFont(Typography::font(m.textStyle));
    const int symbol = symbolSize();
    // With no symbols the text is simply centred.
    if (!symbol && !m_trailingSize) {
        p.drawText(face, Qt::AlignCenter, text());
        paintFocusMark(p, m.cornerRadius);
        return;
    }
    const int textWidth = p.fontMetrics().horizontalAdvance(text());
    // Centres the whole run of symbol, gap, text and trailing symbol. Example: centre 52 and a run
    // of 100 start at x = 2.
    qreal x = face.center().x() - ((symbol ? symbol + 2 : 0) + textWidth + m_trailingSize) / 2.0;
    const auto drawSymbol = [&](const QString &name, int size) {
        const QRectF glyph(x, face.center().y() - size / 2.0, size, size);
        // Symbols are tinted with the pen colour, the same as the text.
        p.drawPixmap(glyph.toRect(),
                     SystemSymbol::pixmap(name, size, p.pen().color(), devicePixelRatioF()));
    };
    if (symbol) {
        drawSymbol(m_leadingSymbol, symbol);
        x += symbol + 2;
    }
    // The text box starts at x and is measured from the same font, so the trailing symbol placed
    // at x plus the text width follows it directly.
    p.drawText(QRectF(x, face.top(), textWidth + 1, face.height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());
    if (m_trailingSize) {
        x += textWidth;
        drawSymbol(m_trailingSymbol, m_trailingSize);
    }
    paintFocusMark(p, m.cornerRadius);
}

CircleXButton::CircleXButton(QWidget *parent)
    : StyledButton(parent) {
    // The hover fade takes 200 ms instead of the base 100 ms.
    setHoverDuration(200);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("xmark"));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

void CircleXButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal h = hoverProgress();
    QColor red(Qt::red);
    // Focused from the keyboard it shows as under the pointer, its cross visible.
    const qreal shown = hasFocus() ? 1.0 : h;
    // The circle's alpha goes from 0.2 at rest to 0.8 when fully shown.
    red.setAlphaF(float(0.2 + 0.6 * shown));
    p.setPen(Qt::NoPen);
    p.setBrush(red);
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    // The black cross fades in with the same progress.
    if (shown > 0.01) {
        QColor black(Qt::black);
        black.setAlphaF(float(shown));
        // An 8-point cross at 4, 4 is centred in the 16 by 16 size the button asks for.
        p.drawPixmap(QRect(4, 4, 8, 8),
                     SystemSymbol::pixmap(QStringLiteral("xmark"), 8, black, devicePixelRatioF()));
    }
    // A corner radius of half the width makes the focus ring round.
    paintFocusMark(p, width() / 2.0);
}
