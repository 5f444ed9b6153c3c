#pragma once

#include "ui/chat/SlideSplitGeometry.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class IconButton;
class SlideSplitViewStateModel;

// The main window's three columns: a left and a right column that either dock (taking their
// width from the centre, a stored setting) or are pulled in over the centre by a drag on their
// handle, with a dimming backdrop whose click sends them back. The columns' contents are any
// widgets; the view only places them, as SlideSplitGeometry says. A column docks only where the
// window, widened to the view's minimum with it, stays within its screen.
class SlideSplitView final : public QWidget {
    Q_OBJECT
public:
    static inline const QString leftExpandedKey = QStringLiteral("slideSplitView-leftExpanded");
    static inline const QString rightExpandedKey = QStringLiteral("slideSplitView-rightExpanded");
    static constexpr int slideAnimationMs = 400;

    // Takes the three views as children. Without animation, docking changes apply at once.
    SlideSplitView(QWidget *leftView, QWidget *centerView, QWidget *rightView,
                   qreal minThreeColumnsWidth = SlideSplitGeometry::defaultMinThreeColumnsWidth,
                   bool slideAnimation = true,
                   qreal sideColumnsWidth = SlideSplitGeometry::defaultSideColumnsWidth,
                   QWidget *parent = nullptr);

    SlideSplitViewStateModel *stateModel() const { return m_stateModel; }
    qreal leftDragOffset() const { return m_leftOffset; }
    qreal rightDragOffset() const { return m_rightOffset; }
    SlideSplitGeometry currentGeometry() const;
    IconButton *leftHandleButton() const;
    IconButton *rightHandleButton() const;
    QWidget *backdrop() const;

    // The drag gesture on a handle, in points of horizontal translation (also what tests drive).
    void dragChanged(SlideSplitGeometry::Side side, qreal translation);
    void dragEnded(SlideSplitGeometry::Side side, qreal predictedTranslation);
    void closeOverlays();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Handle;
    class Backdrop;

    void onFlagChanged(SlideSplitGeometry::Side side, bool value);
    // Sets the flags as the view shows them, storing and animating nothing.
    void setFlagsQuietly(SlideSplitGeometry::Flags flags);
    void animateDocking(QVariantAnimation &animation, qreal &amount, bool docked);
    void animateOffset(QVariantAnimation &animation, qreal &offset, qreal to, int durationMs);
    void relayout();
    void followMinimumWidth();
    // How wide this view may grow while the window stays on its screen; unbounded while hidden.
    qreal room() const;

    QWidget *m_left;
    QWidget *m_centre;
    QWidget *m_right;
    qreal m_minThreeColumnsWidth;
    bool m_animated;
    qreal m_sideWidth;
    SlideSplitViewStateModel *m_stateModel;
    Handle *m_leftHandle = nullptr;
    Handle *m_rightHandle = nullptr;
    Backdrop *m_backdrop = nullptr;
    qreal m_leftAmount = 0;
    qreal m_rightAmount = 0;
    qreal m_leftOffset = 0;
    qreal m_rightOffset = 0;
    QVariantAnimation m_leftDock;
    QVariantAnimation m_rightDock;
    QVariantAnimation m_leftSlide;
    QVariantAnimation m_rightSlide;
    bool m_restoring = false;
    // The flags as stored or restored here, before the screen's room limits what shows.
    SlideSplitGeometry::Flags m_chosen;
};
