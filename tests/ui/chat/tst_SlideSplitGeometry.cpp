/*
 * Checks the split view's pure geometry: compute turns a width, a height, a column width, two
 * docking amounts and two drag offsets into rectangles, column positions and opacities. setFlag,
 * restore, opensOverlay and the two drag-offset helpers decide how docking and drags turn out.
 * Each data-driven slot pairs a _data table with a body that fetches one row and compares the
 * result through QTEST, so each row runs as its own case.
 */
#include "support/TestMain.h"

#include "ui/chat/SlideSplitGeometry.h"

#include <QTest>

using Flags = SlideSplitGeometry::Flags;
using Side = SlideSplitGeometry::Side;
// QTest columns can only hold registered metatypes, so Flags and Side must be declared before the
// tables below use them.
Q_DECLARE_METATYPE(Flags)
Q_DECLARE_METATYPE(Side)

// The split view's layout and docking rules, without widgets.
class tst_SlideSplitGeometry final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void layout_data() {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("right");
        QTest::addColumn<QRectF>("centre");
        QTest::addColumn<QRectF>("leftHandle");
        QTest::addColumn<QRectF>("rightHandle");
        QTest::addColumn<qreal>("leftColumnX");
        QTest::addColumn<qreal>("rightColumnX");
        // Every row uses the same height, so each expected rectangle spans 0 to 800 vertically.
        const qreal h = 800;
        // Handles sit 5 in from a column edge and are 20 wide. With nothing docked the left handle
        // is at 5 and the right one at 1400 - 5 - 20 = 1375, while the hidden columns wait at -340
        // and 1400.
        QTest::newRow("1400, nothing docked")
            << 1400.0 << false << false << QRectF(0, 0, 1400, h) << QRectF(5, 0, 20, h)
            << QRectF(1375, 0, 20, h) << -340.0 << 1400.0;
        QTest::newRow("1400, left docked")
            << 1400.0 << true << false << QRectF(340, 0, 1060, h) << QRectF(345, 0, 20, h)
            << QRectF(1375, 0, 20, h) << 0.0 << 1400.0;
        QTest::newRow("1400, right docked")
            << 1400.0 << false << true << QRectF(0, 0, 1060, h) << QRectF(5, 0, 20, h)
            << QRectF(1035, 0, 20, h) << -340.0 << 1060.0;
        QTest::newRow("1400, both docked")
            << 1400.0 << true << true << QRectF(340, 0, 720, h) << QRectF(345, 0, 20, h)
            << QRectF(1035, 0, 20, h) << 0.0 << 1060.0;
        // Both columns take 340 each, so the centre runs from 340 to 660 with width 320, and the
        // right handle lands at 660 - 25 = 635.
        QTest::newRow("1000, both docked: the centre shrinks")
            << 1000.0 << true << true << QRectF(340, 0, 320, h) << QRectF(345, 0, 20, h)
            << QRectF(635, 0, 20, h) << 0.0 << 660.0;
        // Two columns need 680 but only 600 is available, so the centre's width clamps to 0. The
        // right column still starts at 600 - 340 = 260, which puts its handle at 235, left of the
        // left handle at 345.
        QTest::newRow("600, both docked: the centre keeps no width")
            << 600.0 << true << true << QRectF(340, 0, 0, h) << QRectF(345, 0, 20, h)
            << QRectF(235, 0, 20, h) << 0.0 << 260.0;
    }
    void layout() {
        QFETCH(qreal, width);
        QFETCH(bool, left);
        QFETCH(bool, right);
        // Docking is passed as 1.0 or 0.0 and both drag offsets are 0, so no column is pulled out
        // as an overlay.
        const SlideSplitGeometry g = SlideSplitGeometry::compute(
            {width, 800, 340, left ? 1.0 : 0.0, right ? 1.0 : 0.0, 0, 0});
        QTEST(g.centre, "centre");
        QTEST(g.leftHandle, "leftHandle");
        QTEST(g.rightHandle, "rightHandle");
        QTEST(g.leftColumn.x(), "leftColumnX");
        QTEST(g.rightColumn.x(), "rightColumnX");
        // The column keeps its full 340 whether docked or hidden; only its x moves.
        QCOMPARE(g.leftColumn.width(), 340.0);
        QCOMPARE(g.backdropOpacity, 0.0);
        QVERIFY(!g.leftAboveBackdrop && !g.rightAboveBackdrop);
    }

    void dockingTheOtherSide_data() {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<Flags>("before");
        QTest::addColumn<Side>("side");
        QTest::addColumn<bool>("value");
        QTest::addColumn<Flags>("after");
        // A Flags value lists left first and right second. These rows pin the cut between 1179 and
        // 1180: below it, docking one side clears the other.
        QTest::newRow("1179: docking the right undocks the left")
            << 1179.0 << Flags{true, false} << Side::right << true << Flags{false, true};
        QTest::newRow("1180: both stay docked")
            << 1180.0 << Flags{true, false} << Side::right << true << Flags{true, true};
        QTest::newRow("1179: docking the left undocks the right")
            << 1179.0 << Flags{false, true} << Side::left << true << Flags{true, false};
        // Clearing a flag at 1000 leaves the right docked, because only docking knocks the other
        // side out.
        QTest::newRow("undocking never docks the other")
            << 1000.0 << Flags{true, true} << Side::left << false << Flags{false, true};
        QTest::newRow("a flag already true changes nothing")
            << 1000.0 << Flags{true, true} << Side::right << true << Flags{true, true};
    }
    void dockingTheOtherSide() {
        QFETCH(qreal, width);
        QFETCH(Flags, before);
        QFETCH(Side, side);
        QFETCH(bool, value);
        QTEST(SlideSplitGeometry::setFlag(before, side, value, width), "after");
    }

    void storedFlags_data() {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<Flags>("current");
        QTest::addColumn<Flags>("stored");
        QTest::addColumn<Flags>("shown");
        // Docked together when the user left them: neither knocks the other out.
        QTest::newRow("1000, both stored")
            << 1000.0 << Flags{} << Flags{true, true} << Flags{true, true};
        QTest::newRow("1000, left stored")
            << 1000.0 << Flags{} << Flags{true, false} << Flags{true, false};
        QTest::newRow("1400, both stored")
            << 1400.0 << Flags{} << Flags{true, true} << Flags{true, true};
        QTest::newRow("none stored") << 1000.0 << Flags{} << Flags{} << Flags{};
        // Shown again: a flag that keeps its value triggers nothing.
        QTest::newRow("1000, shown again with both docked")
            << 1000.0 << Flags{true, true} << Flags{true, true} << Flags{true, true};
        // Only the right flag changes from false to true, so it behaves like setFlag at 1000 and
        // drops the left.
        QTest::newRow("1000, shown again, right stored since")
            << 1000.0 << Flags{true, false} << Flags{true, true} << Flags{false, true};
    }
    void storedFlags() {
        QFETCH(qreal, width);
        QFETCH(Flags, current);
        QFETCH(Flags, stored);
        QTEST(SlideSplitGeometry::restore(current, stored, width), "shown");
    }

    // The predicted position is where a drag would come to rest; the column width passed is 340.
    void dragRelease_data() {
        QTest::addColumn<qreal>("predicted");
        QTest::addColumn<bool>("opens");
        // The cut lies between 170 and 171, half of the 340 column, and a release exactly at 170
        // still springs back.
        QTest::newRow("170 springs back") << 170.0 << false;
        QTest::newRow("171 opens") << 171.0 << true;
        // A prediction pointing away from the screen never opens the overlay.
        QTest::newRow("to the left springs back") << -400.0 << false;
    }
    void dragRelease() {
        QFETCH(qreal, predicted);
        QTEST(SlideSplitGeometry::opensOverlay(predicted, 340), "opens");
    }

    void dragOffsets() {
        // The left offset keeps its sign and has no lower bound; the right one counts either way.
        QCOMPARE(SlideSplitGeometry::leftDragOffset(-50, 340), -50.0);
        // Values past the column width clamp to 340 for both sides.
        QCOMPARE(SlideSplitGeometry::leftDragOffset(500, 340), 340.0);
        QCOMPARE(SlideSplitGeometry::rightDragOffset(-120, 340), 120.0);
        QCOMPARE(SlideSplitGeometry::rightDragOffset(900, 340), 340.0);
    }

    void pulledColumnDimsTheRest() {
        const SlideSplitGeometry half = SlideSplitGeometry::compute({1400, 800, 340, 0, 0, 100, 0});
        // A left offset of 100 moves the hidden column from -340 to -240, fades in the backdrop
        // and raises the column above it.
        QCOMPARE(half.leftColumn.x(), -240.0);
        // The backdrop reaches 0.25 at offset 100 and 0.5 when fully open at 340. The shadow goes
        // from 0.1 to 0.2 over the same span.
        QCOMPARE(half.backdropOpacity, 0.25);
        QCOMPARE(half.leftShadowOpacity, 0.1);
        QVERIFY(half.leftAboveBackdrop);
        const SlideSplitGeometry open = SlideSplitGeometry::compute({1400, 800, 340, 0, 0, 0, 340});
        QCOMPARE(open.rightColumn.x(), 1060.0);
        QCOMPARE(open.backdropOpacity, 0.5);
        QCOMPARE(open.rightShadowOpacity, 0.2);
        QCOMPARE(open.centre, QRectF(0, 0, 1400, 800)); // an overlay leaves the centre's size
        // A negative left offset leaves the backdrop at 0 and the column below it.
        const SlideSplitGeometry away = SlideSplitGeometry::compute({1400, 800, 340, 0, 0, -60, 0});
        QCOMPARE(away.backdropOpacity, 0.0);
        QVERIFY(!away.leftAboveBackdrop);
    }
};

// Runs the tests with a core application only, which is enough because the geometry needs no
// widgets.
QTEST_GUILESS_MAIN(tst_SlideSplitGeometry)
#include "tst_SlideSplitGeometry.moc"
