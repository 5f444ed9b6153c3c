/*
 * Turns the docking amounts, drag offsets and docking flags of the sliding split view into
 * rectangles, opacities and flag choices, with no widget involved. compute() places every part
 * from one Input, so the view calls it again on each animation frame or drag step. The flag
 * functions settle which columns dock: setFlag() for one click, restore() and withinRoom() when
 * the view comes on screen, minimumWidth() and fits() for the window's size.
 */
#include "ui/chat/SlideSplitGeometry.h"

#include <algorithm>
#include <cmath>

SlideSplitGeometry SlideSplitGeometry::compute(const Input &in) {
    const qreal s = in.sideColumnsWidth;
    const qreal b = buttonWidth;
    const qreal left = in.leftDocked * s;
    const qreal right = in.rightDocked * s;
    SlideSplitGeometry g;
    // A window narrower than both docked columns keeps the centre at no width.
    g.centre = QRectF(left, 0, std::max<qreal>(0, in.width - left - right), in.height);
    // With s = 340, an amount of 0 puts the column at x = -340, wholly off screen; 0.5 puts it at
    // -170; a drag offset pulls it in further.
    g.leftColumn = QRectF(left - s + in.leftDragOffset, 0, s, in.height);
    g.leftHandle = QRectF(left + spacing, 0, b, in.height);
    g.rightHandle = QRectF(in.width - right - b - spacing, 0, b, in.height);
    g.rightColumn = QRectF(in.width - right - in.rightDragOffset, 0, s, in.height);
    // An offset of 100 gives 0.5, so the backdrop reaches 0.25 and that side's shadow 0.1.
    const auto strength = [](qreal offset) {
        return std::clamp<qreal>(offset / fullStrengthOffset, 0, 1);
    };
    g.backdropOpacity = strength(std::max(in.leftDragOffset, in.rightDragOffset)) * 0.5;
    g.leftShadowOpacity = strength(in.leftDragOffset) * 0.2;
    g.rightShadowOpacity = strength(in.rightDragOffset) * 0.2;
    g.leftAboveBackdrop = in.leftDragOffset > 0;
    g.rightAboveBackdrop = in.rightDragOffset > 0;
    return g;
}

qreal SlideSplitGeometry::leftDragOffset(qreal translation, qreal sideColumnsWidth) {
    return std::min(sideColumnsWidth, translation);
}

qreal SlideSplitGeometry::rightDragOffset(qreal translation, qreal sideColumnsWidth) {
    // A right drag moves the pointer leftwards, so its negative translation counts by its size.
    return std::min(sideColumnsWidth, std::abs(translation));
}

bool SlideSplitGeometry::opensOverlay(qreal predictedTranslation, qreal sideColumnsWidth) {
    // With s = 340, a release forecast past 170 opens the column; one at 170 or less springs back.
    return predictedTranslation > sideColumnsWidth * 0.5;
}

SlideSplitGeometry::Flags SlideSplitGeometry::setFlag(Flags flags, Side side, bool value,
                                                      qreal width, qreal minThreeColumnsWidth) {
    bool &own = side == Side::left ? flags.left : flags.right;
    bool &other = side == Side::left ? flags.right : flags.left;
    // Only an off-to-on change undocks the other side; setting a docked side again leaves both as
    // they are.
    const bool turnedOn = value && !own;
    own = value;
    if (turnedOn && width < minThreeColumnsWidth)
        other = false;
    return flags;
}

SlideSplitGeometry::Flags SlideSplitGeometry::restore(Flags current, Flags stored, qreal width,
                                                      qreal minThreeColumnsWidth) {
    if (width >= minThreeColumnsWidth)
        return stored;
    const bool leftDocks = stored.left && !current.left;
    const bool rightDocks = stored.right && !current.right;
    // Both coming at once were docked together when the user left them: they come back
    // together, and the screen's room alone decides what shows (withinRoom).
    if (leftDocks && rightDocks)
        return stored;
    // A side that turns true beside one already docked undocks it, as a click would.
    return {stored.left && !rightDocks, stored.right && !leftDocks};
}

qreal SlideSplitGeometry::minimumWidth(Flags docked, qreal sideColumnsWidth) {
    // Both columns docked at 340 give 460 + 680 = 1140.
    return minCentreWidth + (docked.left ? sideColumnsWidth : 0) +
           (docked.right ? sideColumnsWidth : 0);
}

bool SlideSplitGeometry::fits(Flags docked, qreal width, qreal room, qreal sideColumnsWidth) {
    return minimumWidth(docked, sideColumnsWidth) <= std::max(width, room);
}

SlideSplitGeometry::Flags SlideSplitGeometry::withinRoom(Flags flags, qreal width, qreal room,
                                                         qreal sideColumnsWidth) {
    // The right goes first; the left is dropped only if even it alone does not fit.
    if (!fits(flags, width, room, sideColumnsWidth))
        flags.right = false;
    if (!fits(flags, width, room, sideColumnsWidth))
        flags.left = false;
    return flags;
}
