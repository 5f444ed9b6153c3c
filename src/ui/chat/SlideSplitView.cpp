#include "ui/chat/SlideSplitView.h"

#include "core/settings/UserDefaultsStore.h"
#include "ui/chat/SlideSplitViewStateModel.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/NamedColor.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using Side = SlideSplitGeometry::Side;

namespace {

constexpr int overlayOpenMs = 250;
constexpr int springBackMs = 350;
// A pointer that has not moved for this long before the release is at rest.
constexpr qint64 restMs = 100;

bool storedFlag(const QString &key) {
    return UserDefaultsStore::open()->value(key, false).toBool();
}

void storeFlag(const QString &key, bool value) {
    auto defaults = UserDefaultsStore::open();
    defaults->setValue(key, value);
}

void applyShadow(QWidget *column, qreal opacity) {
    if (opacity <= 0) {
        column->setGraphicsEffect(nullptr);
        return;
    }
    auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(column->graphicsEffect());
    if (!shadow) {
        shadow = new QGraphicsDropShadowEffect(column);
        shadow->setBlurRadius(20);
        shadow->setOffset(0, 0);
        column->setGraphicsEffect(shadow);
    }
    shadow->setColor(QColor(0, 0, 0, int(std::lround(opacity * 255))));
}

} // namespace

// The strip at a side column's inner edge: a chevron button that docks and undocks, and a drag
// surface that pulls the undocked column in. The whole strip takes the pointer, so clicks in it
// never reach the centre.
class SlideSplitView::Handle final : public QWidget {
public:
    Handle(Side side, QWidget *parent)
        : QWidget(parent)
        , m_side(side)
        , m_button(new IconButton(QString(), this)) {
        m_button->installEventFilter(this);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    IconButton *button() const { return m_button; }
    std::function<void(qreal)> onDrag;
    std::function<void(qreal)> onRelease;

    void setDocked(bool docked) {
        // The chevron points the way the column would move.
        const bool pointsLeft = (m_side == Side::left) == docked;
        m_button->setSymbol(pointsLeft ? QStringLiteral("chevron.compact.left")
                                       : QStringLiteral("chevron.compact.right"));
    }

protected:
    void resizeEvent(QResizeEvent *) override {
        const QSize hint = m_button->sizeHint();
        const int frame = std::min<int>(height(), int(SlideSplitGeometry::buttonHeight));
        const int w = std::min(width(), hint.width());
        m_button->setGeometry((width() - w) / 2, (height() - std::min(frame, hint.height())) / 2, w,
                              std::min(frame, hint.height()));
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), NamedColor::color(QStringLiteral("Background 1"), 0.001));
    }
    void mousePressEvent(QMouseEvent *event) override { press(event->globalPosition()); }
    void mouseMoveEvent(QMouseEvent *event) override { move(event->globalPosition()); }
    void mouseReleaseEvent(QMouseEvent *event) override { release(event->globalPosition()); }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != m_button)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            press(static_cast<QMouseEvent *>(event)->globalPosition());
            return false;
        case QEvent::MouseMove:
            move(static_cast<QMouseEvent *>(event)->globalPosition());
            // While dragging, the button does not follow the pointer: on the left the drag
            // cancelled its click; on the right a release over it still clicks.
            return m_dragging;
        case QEvent::MouseButtonRelease:
            release(static_cast<QMouseEvent *>(event)->globalPosition());
            return false;
        default:
            return false;
        }
    }

private:
    void press(QPointF global) {
        m_pressed = true;
        m_dragging = false;
        m_start = global;
        m_last = global;
        m_velocity = 0;
        m_clock.start();
    }
    void move(QPointF global) {
        if (!m_pressed)
            return;
        const qint64 elapsed = std::max<qint64>(1, m_clock.restart());
        m_velocity = (global.x() - m_last.x()) / qreal(elapsed); // points per ms
        m_last = global;
        if (!m_dragging &&
            QLineF(m_start, global).length() >= SlideSplitGeometry::dragMinimumDistance) {
            m_dragging = true;
            if (m_side == Side::left)
                m_button->setDown(false);
        }
        if (m_dragging && onDrag)
            onDrag(global.x() - m_start.x());
    }
    void release(QPointF global) {
        if (!m_pressed)
            return;
        m_pressed = false;
        if (!m_dragging)
            return;
        m_dragging = false;
        // A pointer that came to rest before the release has no speed left to carry on.
        if (m_clock.elapsed() > restMs)
            m_velocity = 0;
        // The forecast of where a flick ends: the pointer's speed carried on for a moment.
        const qreal predicted = global.x() - m_start.x() + m_velocity * 150;
        if (onRelease)
            onRelease(predicted);
    }

    Side m_side;
    IconButton *m_button;
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_start;
    QPointF m_last;
    qreal m_velocity = 0;
    QElapsedTimer m_clock;
};

// Dims the window behind a column pulled in; a click on it sends the column back. Hidden (and
// letting clicks through) while nothing is pulled in.
class SlideSplitView::Backdrop final : public QWidget {
public:
    explicit Backdrop(QWidget *parent)
        : QWidget(parent) {}
    std::function<void()> onClick;
    void setOpacity(qreal opacity) {
        m_opacity = opacity;
        setVisible(opacity > 0);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), NamedColor::color(QStringLiteral("Background 1"), m_opacity));
    }
    void mousePressEvent(QMouseEvent *) override {
        if (onClick)
            onClick();
    }

private:
    qreal m_opacity = 0;
};

SlideSplitView::SlideSplitView(QWidget *leftView, QWidget *centerView, QWidget *rightView,
                               qreal minThreeColumnsWidth, bool slideAnimation,
                               qreal sideColumnsWidth, QWidget *parent)
    : QWidget(parent)
    , m_left(leftView)
    , m_centre(centerView)
    , m_right(rightView)
    , m_minThreeColumnsWidth(minThreeColumnsWidth)
    , m_animated(slideAnimation)
    , m_sideWidth(sideColumnsWidth)
    , m_stateModel(new SlideSplitViewStateModel(this)) {
    for (QWidget *view : {m_centre, m_left, m_right})
        view->setParent(this);
    m_leftHandle = new Handle(Side::left, this);
    m_rightHandle = new Handle(Side::right, this);
    m_backdrop = new Backdrop(this);
    m_backdrop->setObjectName(QStringLiteral("slideSplitBackdrop"));
    m_backdrop->onClick = [this] { closeOverlays(); };
    m_leftHandle->setDocked(false);
    m_rightHandle->setDocked(false);
    m_leftHandle->onDrag = [this](qreal t) { dragChanged(Side::left, t); };
    m_leftHandle->onRelease = [this](qreal p) { dragEnded(Side::left, p); };
    m_rightHandle->onDrag = [this](qreal t) { dragChanged(Side::right, t); };
    m_rightHandle->onRelease = [this](qreal p) { dragEnded(Side::right, p); };
    connect(m_leftHandle->button(), &QAbstractButton::clicked, this,
            [this] { m_stateModel->setLeftExpanded(!m_stateModel->leftExpanded()); });
    connect(m_rightHandle->button(), &QAbstractButton::clicked, this,
            [this] { m_stateModel->setRightExpanded(!m_stateModel->rightExpanded()); });
    connect(m_stateModel, &SlideSplitViewStateModel::leftExpandedChanged, this,
            [this](bool value) { onFlagChanged(Side::left, value); });
    connect(m_stateModel, &SlideSplitViewStateModel::rightExpandedChanged, this,
            [this](bool value) { onFlagChanged(Side::right, value); });

    for (QVariantAnimation *animation : {&m_leftDock, &m_rightDock}) {
        animation->setDuration(slideAnimationMs);
        animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    connect(&m_leftDock, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_leftAmount = v.toReal();
        relayout();
    });
    connect(&m_rightDock, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_rightAmount = v.toReal();
        relayout();
    });
    // The last frame of a docking repaints the whole view: a column's content that measured
    // itself during the slide must not keep what it painted at an earlier width.
    for (QVariantAnimation *animation : {&m_leftDock, &m_rightDock})
        connect(animation, &QAbstractAnimation::finished, this, [this] { update(); });
    connect(&m_leftSlide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_leftOffset = v.toReal();
        relayout();
    });
    connect(&m_rightSlide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_rightOffset = v.toReal();
        relayout();
    });
    followMinimumWidth();
    relayout();
}

IconButton *SlideSplitView::leftHandleButton() const {
    return m_leftHandle->button();
}

IconButton *SlideSplitView::rightHandleButton() const {
    return m_rightHandle->button();
}

QWidget *SlideSplitView::backdrop() const {
    return m_backdrop;
}

void SlideSplitView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // Both stored flags come in one update: in a narrow window a side that docks beside one
    // already docked undocks it, while a flag that keeps its value (the view shown again)
    // triggers nothing.
    const SlideSplitGeometry::Flags stored{storedFlag(leftExpandedKey),
                                           storedFlag(rightExpandedKey)};
    // Measured against the flags as this view last took them, not as it shows them: a column
    // held undocked for want of room is no docking of the other when the view shows again.
    const SlideSplitGeometry::Flags flags =
        SlideSplitGeometry::restore(m_chosen, stored, width(), m_minThreeColumnsWidth);
    m_chosen = flags;
    // A column the screen has no room for stays undocked here. Coming on screen writes nothing:
    // the stored flags stay the user's choice, for a larger screen, until the user docks or
    // undocks a column.
    const SlideSplitGeometry::Flags shown =
        SlideSplitGeometry::withinRoom(flags, width(), room(), m_sideWidth);
    setFlagsQuietly(shown);
    m_leftDock.stop();
    m_rightDock.stop();
    m_leftAmount = shown.left ? 1 : 0;
    m_rightAmount = shown.right ? 1 : 0;
    followMinimumWidth();
    relayout();
}

void SlideSplitView::setFlagsQuietly(SlideSplitGeometry::Flags flags) {
    m_restoring = true;
    m_stateModel->setLeftExpanded(flags.left);
    m_stateModel->setRightExpanded(flags.right);
    m_restoring = false;
}

void SlideSplitView::followMinimumWidth() {
    const int minimum = int(std::ceil(SlideSplitGeometry::minimumWidth(
        {m_stateModel->leftExpanded(), m_stateModel->rightExpanded()}, m_sideWidth)));
    setMinimumWidth(minimum);
}

qreal SlideSplitView::room() const {
    const QWidget *top = window();
    const QScreen *screen = top->screen();
    if (!isVisible() || !screen)
        return std::numeric_limits<qreal>::infinity();
    // The desktop's frame and whatever the window holds beside this view, as wide as they are.
    return screen->availableGeometry().width() - (top->frameGeometry().width() - width());
}

void SlideSplitView::onFlagChanged(Side side, bool value) {
    const bool left = side == Side::left;
    if (value && !m_restoring) {
        SlideSplitGeometry::Flags docked{m_stateModel->leftExpanded(),
                                         m_stateModel->rightExpanded()};
        if (width() < m_minThreeColumnsWidth)
            (left ? docked.right : docked.left) = false;
        // The window would grow past its screen (a small screen, or a large scale factor): the
        // column stays undocked and the other as it was, and nothing is stored, so a docking
        // kept for a larger screen stays kept.
        if (!SlideSplitGeometry::fits(docked, width(), room(), m_sideWidth)) {
            setFlagsQuietly({left ? false : m_stateModel->leftExpanded(),
                             left ? m_stateModel->rightExpanded() : false});
            return;
        }
    }
    (left ? m_leftHandle : m_rightHandle)->setDocked(value);
    if (m_restoring)
        return;
    storeFlag(left ? leftExpandedKey : rightExpandedKey, value);
    (left ? m_chosen.left : m_chosen.right) = value;
    animateDocking(left ? m_leftDock : m_rightDock, left ? m_leftAmount : m_rightAmount, value);
    if (value && width() < m_minThreeColumnsWidth) {
        if (left)
            m_stateModel->setRightExpanded(false);
        else
            m_stateModel->setLeftExpanded(false);
    }
    // After the narrow-window rule: with one side docking in place of the other the minimum
    // never counts both, so the window does not widen for a moment.
    followMinimumWidth();
}

void SlideSplitView::animateDocking(QVariantAnimation &animation, qreal &amount, bool docked) {
    animation.stop();
    if (!m_animated || !isVisible()) {
        amount = docked ? 1 : 0;
        relayout();
        return;
    }
    animation.setStartValue(amount);
    animation.setEndValue(docked ? 1.0 : 0.0);
    animation.start();
}

void SlideSplitView::animateOffset(QVariantAnimation &animation, qreal &offset, qreal to,
                                   int durationMs) {
    animation.stop();
    if (!isVisible()) {
        offset = to;
        relayout();
        return;
    }
    animation.setDuration(durationMs);
    animation.setEasingCurve(QEasingCurve::OutCubic);
    animation.setStartValue(offset);
    animation.setEndValue(to);
    animation.start();
}

void SlideSplitView::dragChanged(Side side, qreal translation) {
    if (side == Side::left) {
        if (m_stateModel->leftExpanded())
            return;
        m_leftSlide.stop();
        m_leftOffset = SlideSplitGeometry::leftDragOffset(translation, m_sideWidth);
    } else {
        if (m_stateModel->rightExpanded())
            return;
        m_rightSlide.stop();
        m_rightOffset = SlideSplitGeometry::rightDragOffset(translation, m_sideWidth);
    }
    relayout();
}

void SlideSplitView::dragEnded(Side side, qreal predictedTranslation) {
    const bool left = side == Side::left;
    if (left ? m_stateModel->leftExpanded() : m_stateModel->rightExpanded())
        return;
    const qreal p = left ? predictedTranslation : std::abs(predictedTranslation);
    const bool opens = SlideSplitGeometry::opensOverlay(p, m_sideWidth);
    animateOffset(left ? m_leftSlide : m_rightSlide, left ? m_leftOffset : m_rightOffset,
                  opens ? m_sideWidth : 0, opens ? overlayOpenMs : springBackMs);
}

void SlideSplitView::closeOverlays() {
    animateOffset(m_leftSlide, m_leftOffset, 0, overlayOpenMs);
    animateOffset(m_rightSlide, m_rightOffset, 0, overlayOpenMs);
}

SlideSplitGeometry SlideSplitView::currentGeometry() const {
    return SlideSplitGeometry::compute({qreal(width()), qreal(height()), m_sideWidth, m_leftAmount,
                                        m_rightAmount, m_leftOffset, m_rightOffset});
}

void SlideSplitView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayout();
}

void SlideSplitView::relayout() {
    const SlideSplitGeometry g = currentGeometry();
    m_centre->setGeometry(g.centre.toRect());
    m_left->setGeometry(g.leftColumn.toRect());
    m_right->setGeometry(g.rightColumn.toRect());
    m_leftHandle->setGeometry(g.leftHandle.toRect());
    m_rightHandle->setGeometry(g.rightHandle.toRect());
    // A column out of sight is hidden, so its content takes no focus and paints nothing.
    m_left->setVisible(g.leftColumn.right() > 0);
    m_right->setVisible(g.rightColumn.left() < width());
    applyShadow(m_left, g.leftShadowOpacity);
    applyShadow(m_right, g.rightShadowOpacity);
    m_backdrop->setGeometry(rect());
    m_backdrop->setOpacity(g.backdropOpacity);
    // Stacking: centre, resting groups, backdrop, groups being pulled in; in a group the
    // column lies over its handle.
    m_centre->lower();
    const auto raiseGroup = [](Handle *handle, QWidget *column) {
        handle->raise();
        column->raise();
    };
    if (!g.leftAboveBackdrop)
        raiseGroup(m_leftHandle, m_left);
    if (!g.rightAboveBackdrop)
        raiseGroup(m_rightHandle, m_right);
    m_backdrop->raise();
    if (g.leftAboveBackdrop)
        raiseGroup(m_leftHandle, m_left);
    if (g.rightAboveBackdrop)
        raiseGroup(m_rightHandle, m_right);
}
