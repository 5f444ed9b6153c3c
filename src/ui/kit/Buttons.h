#pragma once

// The shared buttons: an icon button, a text button and the small round close button. Each keeps
// its own hover flag; hover and press changes are animated. Each takes the focus from the
// keyboard (Tab), not from a click, so clicking one leaves the focus where it was.

#include "ui/kit/Typography.h"

#include <QAbstractButton>
#include <QPainter>
#include <QVariantAnimation>

class StyledButton : public QAbstractButton {
    Q_OBJECT
public:
    // A button's size at a control size.
    struct Metrics {
        int padding;
        int height;
        TextStyle textStyle;
        int cornerRadius;
    };

    explicit StyledButton(QWidget *parent = nullptr);

    void setControlSize(ControlSize size);
    ControlSize controlSize() const { return m_controlSize; }
    bool isHovering() const { return m_hovering; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    // Return and Enter press a focused button too, as Space does.
    void keyPressEvent(QKeyEvent *event) override;
    // The keyboard focus mark: a ring in the accent colour just inside the button's edge, drawn
    // while the button has the focus. Each button's paint event ends with it.
    void paintFocusMark(QPainter &painter, qreal cornerRadius) const;

    // 0 at rest, 1 when hovered (or pressed); animated.
    qreal hoverProgress() const { return m_hoverProgress; }
    qreal pressProgress() const { return m_pressProgress; }
    void setHoverDuration(int milliseconds) { m_hoverAnimation.setDuration(milliseconds); }

private:
    void setHovering(bool hovering);
    static void animate(QVariantAnimation &animation, qreal from, qreal to);

    ControlSize m_controlSize = ControlSize::regular;
    bool m_hovering = false;
    qreal m_hoverProgress = 0;
    qreal m_pressProgress = 0;
    QVariantAnimation m_hoverAnimation;
    QVariantAnimation m_pressAnimation;
};

// A button whose label is a system symbol: resting "v2b5", "v2a1" under the pointer or pressed,
// with a "v2a2" plate behind it while hovered and not pressed.
class IconButton final : public StyledButton {
    Q_OBJECT
public:
    static Metrics metrics(ControlSize size);

    explicit IconButton(const QString &symbol, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }
    // The colour the label is drawn in now.
    QColor foreground() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int glyphSize() const;

    QString m_symbol;
};

// A button with a text label in "v2a3" on a "v2b5" plate that turns "v2a1" under the pointer or
// while pressed.
class TextButton final : public StyledButton {
    Q_OBJECT
public:
    static Metrics metrics(ControlSize size);

    explicit TextButton(const QString &text, QWidget *parent = nullptr);

    // A system symbol before the text, 2 points apart; none when empty.
    void setLeadingSymbol(const QString &symbol);
    QString leadingSymbol() const { return m_leadingSymbol; }
    // A system symbol of `size` points right after the text, no gap; none when empty.
    void setTrailingSymbol(const QString &symbol, int size);
    QString trailingSymbol() const { return m_trailingSymbol; }
    QColor background() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int symbolSize() const;

    QString m_leadingSymbol;
    QString m_trailingSymbol;
    int m_trailingSize = 0;
};

// A small red circle with a cross that shows only under the pointer.
class CircleXButton final : public StyledButton {
    Q_OBJECT
public:
    explicit CircleXButton(QWidget *parent = nullptr);
    // With an action the click runs it; without one a click does nothing.
    void setAction(std::function<void()> action) { m_action = std::move(action); }

    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void()> m_action;
};
