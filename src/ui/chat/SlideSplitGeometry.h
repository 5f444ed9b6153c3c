#pragma once

#include <QRectF>

#include <utility>

// Where the three columns, the two handles and the backdrop of the sliding split view lie for a
// width, the docking flags and the drag offsets. A pure function, so the layout is checked
// without widgets; the widget only applies it. Docking amounts are 0 (hidden) to 1 (docked), so
// the same function gives every frame of the docking animation.
struct SlideSplitGeometry {
    static constexpr qreal defaultSideColumnsWidth = 340;
    static constexpr qreal defaultMinThreeColumnsWidth = 1180;
    // The centre keeps room for a chat: the prompt bar's 80 points of margin on each side and a
    // prompt with its buttons between them, and over it the toolbar's buttons ("Keep" included)
    // with a short title beside them.
    static constexpr qreal minCentreWidth = 460;
    static constexpr qreal buttonWidth = 20;
    static constexpr qreal buttonHeight = 600;
    static constexpr qreal spacing = 5;
    // Pointer travel before a press on a handle becomes a drag.
    static constexpr qreal dragMinimumDistance = 10;
    // Offset at which the backdrop and the shadow reach full strength.
    static constexpr qreal fullStrengthOffset = 200;

    struct Input {
        qreal width = 0;
        qreal height = 0;
        qreal sideColumnsWidth = defaultSideColumnsWidth;
        qreal leftDocked = 0;  // 0..1
        qreal rightDocked = 0; // 0..1
        qreal leftDragOffset = 0;
        qreal rightDragOffset = 0;
    };

    QRectF centre;
    QRectF leftColumn;
    QRectF rightColumn;
    QRectF leftHandle;
    QRectF rightHandle;
    qreal backdropOpacity = 0;
    qreal leftShadowOpacity = 0;
    qreal rightShadowOpacity = 0;
    // A group being pulled in is drawn above the backdrop.
    bool leftAboveBackdrop = false;
    bool rightAboveBackdrop = false;

    static SlideSplitGeometry compute(const Input &input);

    // The offsets a drag gives, from the horizontal translation of the pointer.
    static qreal leftDragOffset(qreal translation, qreal sideColumnsWidth);
    static qreal rightDragOffset(qreal translation, qreal sideColumnsWidth);
    // Whether a release with this predicted end translation opens the overlay (else it springs
    // back). The right handle passes the translation as it is: its sign does not count.
    static bool opensOverlay(qreal predictedTranslation, qreal sideColumnsWidth);

    struct Flags {
        bool left = false;
        bool right = false;
        bool operator==(const Flags &) const = default;
    };
    enum class Side { left, right };
    // The flags after one side's flag is set: docking one side of a window narrower than
    // `minThreeColumnsWidth` undocks the other.
    static Flags setFlag(Flags flags, Side side, bool value, qreal width,
                         qreal minThreeColumnsWidth = defaultMinThreeColumnsWidth);
    // The flags when the view comes on screen with `current` ones and the stored ones, set in
    // one update. A flag that turns true beside one already docked acts as a docking: in a
    // narrow window it undocks the other side. Two that turn true together were docked together
    // and stay so, whatever the width (the window's minimum grows instead). A flag set to the
    // value it has already triggers nothing, so a view shown again keeps the columns docked in a
    // narrow window.
    static Flags restore(Flags current, Flags stored, qreal width,
                         qreal minThreeColumnsWidth = defaultMinThreeColumnsWidth);
    // The narrowest the view may be with these columns docked: a narrower window would squeeze
    // the centre below its own minimum, so the window's minimum grows with each docked column
    // instead (no width ever changes a flag).
    static qreal minimumWidth(Flags docked, qreal sideColumnsWidth = defaultSideColumnsWidth);
    // Whether a view `width` wide may show these columns docked when it can grow to `room` at
    // most (its screen's width less what the window holds beside the view): a narrower view grows
    // to minimumWidth(), which must not take the window past its screen.
    static bool fits(Flags docked, qreal width, qreal room,
                     qreal sideColumnsWidth = defaultSideColumnsWidth);
    // The stored flags as a view that can grow to `room` shows them: where the screen has no room
    // for both, the right column stays undocked, and where it has none for one, both do.
    static Flags withinRoom(Flags flags, qreal width, qreal room,
                            qreal sideColumnsWidth = defaultSideColumnsWidth);
};
