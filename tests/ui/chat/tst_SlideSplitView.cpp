#include "support/TestMain.h"

#include "core/settings/UserDefaultsStore.h"
#include "ui/chat/SlideSplitGeometry.h"
#include "ui/chat/SlideSplitView.h"
#include "ui/chat/SlideSplitViewStateModel.h"
#include "ui/kit/Buttons.h"

#include <QTest>

namespace {

struct Fixture {
    QWidget *left = new QWidget;
    QWidget *centre = new QWidget;
    QWidget *right = new QWidget;
    SlideSplitView view{left, centre, right, 1180, false};

    explicit Fixture(int width) {
        view.resize(width, 700);
        view.show();
    }
};

} // namespace

// The split view widget applying its geometry: handles, the narrow-window rule, the stored flags
// and the overlay, offscreen.
class tst_SlideSplitView final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }
    void init() { UserDefaultsStore::open()->clear(); }

    void firstStartHidesBothColumns() {
        Fixture f(1400);
        QCOMPARE(f.centre->geometry(), QRect(0, 0, 1400, 700));
        QCOMPARE(f.view.leftHandleButton()->symbol(), QStringLiteral("chevron.compact.right"));
        QCOMPARE(f.view.rightHandleButton()->symbol(), QStringLiteral("chevron.compact.left"));
        QVERIFY(!f.left->isVisible());
        QVERIFY(!f.right->isVisible());
    }

    // Columns docked in a wide window stay docked when it narrows, and also when the view is
    // hidden and shown again (tray hide and show): nothing undocks and nothing is stored.
    void shownAgainInANarrowWindowKeepsTheColumnsDocked() {
        Fixture f(1400);
        QTest::mouseClick(f.view.leftHandleButton(), Qt::LeftButton);
        QTest::mouseClick(f.view.rightHandleButton(), Qt::LeftButton);
        QVERIFY(f.view.stateModel()->leftExpanded() && f.view.stateModel()->rightExpanded());
        f.view.resize(1150, 700);
        QVERIFY(f.view.stateModel()->leftExpanded() && f.view.stateModel()->rightExpanded());
        int changes = 0;
        connect(f.view.stateModel(), &SlideSplitViewStateModel::leftExpandedChanged, this,
                [&changes] { ++changes; });
        connect(f.view.stateModel(), &SlideSplitViewStateModel::rightExpandedChanged, this,
                [&changes] { ++changes; });
        f.view.hide();
        f.view.show();
        QCOMPARE(changes, 0);
        QVERIFY(f.view.stateModel()->leftExpanded() && f.view.stateModel()->rightExpanded());
        QCOMPARE(UserDefaultsStore::open()->value(SlideSplitView::leftExpandedKey).toBool(), true);
        QCOMPARE(UserDefaultsStore::open()->value(SlideSplitView::rightExpandedKey).toBool(), true);
        QCOMPARE(f.centre->width(), 1150 - 2 * 340);
    }

    // Narrowing the window never squeezes the centre below its minimum: each docked column adds
    // its width to the view's minimum, and the window stops there with the flags as they were.
    void centreKeepsItsMinimumWidth_data() {
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("right");
        QTest::addColumn<int>("minimum");
        QTest::newRow("none docked") << false << false << 460;
        QTest::newRow("left docked") << true << false << 800;
        QTest::newRow("right docked") << false << true << 800;
        QTest::newRow("both docked") << true << true << 1140;
    }
    void centreKeepsItsMinimumWidth() {
        QFETCH(bool, left);
        QFETCH(bool, right);
        QFETCH(int, minimum);
        Fixture f(1400);
        if (left)
            QTest::mouseClick(f.view.leftHandleButton(), Qt::LeftButton);
        if (right)
            QTest::mouseClick(f.view.rightHandleButton(), Qt::LeftButton);
        QCOMPARE(f.view.minimumWidth(), minimum);
        for (int width : {900, 300}) {
            f.view.resize(width, 700);
            QCOMPARE(f.view.width(), std::max(width, minimum));
            QVERIFY2(f.centre->width() >= SlideSplitGeometry::minCentreWidth,
                     qPrintable(QString::number(f.centre->width())));
        }
        QCOMPARE(f.centre->width(), int(SlideSplitGeometry::minCentreWidth));
        QCOMPARE(f.view.stateModel()->leftExpanded(), left);
        QCOMPARE(f.view.stateModel()->rightExpanded(), right);
        // Undocking lowers the minimum again.
        if (left)
            QTest::mouseClick(f.view.leftHandleButton(), Qt::LeftButton);
        if (right)
            QTest::mouseClick(f.view.rightHandleButton(), Qt::LeftButton);
        QCOMPARE(f.view.minimumWidth(), int(SlideSplitGeometry::minCentreWidth));
    }

    // A window narrower than a docked column needs grows to the view's minimum, but never past
    // its screen (a small screen, or a large scale factor): there the column stays undocked,
    // docked by its handle, by a column or by the stored flag. A stored flag stays as the user
    // left it, for a larger screen. The offscreen screen is 800 wide: room for a column of 200,
    // none for one of 340.
    void aColumnDocksOnlyWhereTheScreenHasRoom_data() {
        QTest::addColumn<bool>("left");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("sideWidth");
        QTest::addColumn<bool>("docks");
        for (const char *how : {"handle", "flag", "stored"})
            for (bool left : {true, false}) {
                const char *side = left ? "left" : "right";
                QTest::addRow("%s, by the %s, no room", side, how)
                    << left << QString(how) << 340 << false;
                QTest::addRow("%s, by the %s, room", side, how)
                    << left << QString(how) << 200 << true;
            }
    }
    void aColumnDocksOnlyWhereTheScreenHasRoom() {
        QFETCH(bool, left);
        QFETCH(QString, how);
        QFETCH(int, sideWidth);
        QFETCH(bool, docks);
        const QString key =
            left ? SlideSplitView::leftExpandedKey : SlideSplitView::rightExpandedKey;
        if (how == QLatin1String("stored"))
            UserDefaultsStore::open()->setValue(key, true);
        SlideSplitView view(new QWidget, new QWidget, new QWidget, 1180, false, sideWidth);
        const QRect available = view.screen()->availableGeometry();
        QVERIFY2(available.width() == 800, qPrintable(QString::number(available.width())));
        view.setGeometry(QRect(available.topLeft() + QPoint(10, 30), QSize(500, 400)));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        SlideSplitViewStateModel *state = view.stateModel();
        if (how == QLatin1String("handle"))
            QTest::mouseClick(left ? view.leftHandleButton() : view.rightHandleButton(),
                              Qt::LeftButton);
        else if (how == QLatin1String("flag"))
            left ? state->setLeftExpanded(true) : state->setRightExpanded(true);

        QCOMPARE(left ? state->leftExpanded() : state->rightExpanded(), docks);
        QCOMPARE(left ? state->rightExpanded() : state->leftExpanded(), false);
        QCOMPARE(view.minimumWidth(), docks ? 460 + sideWidth : 460);
        QCOMPARE(view.width(), docks ? 460 + sideWidth : 500);
        QCOMPARE((left ? view.leftHandleButton() : view.rightHandleButton())->symbol(),
                 QString(docks == left ? "chevron.compact.left" : "chevron.compact.right"));
        QCOMPARE(UserDefaultsStore::open()->value(key, false).toBool(),
                 docks || how == QLatin1String("stored"));
        QVERIFY(view.frameGeometry().width() <= available.width());
    }

    // Both columns left docked on a larger screen, the view coming on screen in a narrow window
    // on a smaller one: each shows docked where the screen has room (the right gives way first)
    // and both stay stored docked, so the larger screen docks both again. The offscreen screen is
    // 800 wide: room for both columns of 100, for one of 200, for none of 340.
    void bothStoredDockingsOutliveASmallerScreen_data() {
        QTest::addColumn<int>("sideWidth");
        QTest::addColumn<bool>("leftShown");
        QTest::addColumn<bool>("rightShown");
        QTest::newRow("room for both") << 100 << true << true;
        QTest::newRow("room for one") << 200 << true << false;
        QTest::newRow("room for none") << 340 << false << false;
    }
    void bothStoredDockingsOutliveASmallerScreen() {
        QFETCH(int, sideWidth);
        QFETCH(bool, leftShown);
        QFETCH(bool, rightShown);
        auto defaults = UserDefaultsStore::open();
        defaults->setValue(SlideSplitView::leftExpandedKey, true);
        defaults->setValue(SlideSplitView::rightExpandedKey, true);
        SlideSplitView view(new QWidget, new QWidget, new QWidget, 1180, false, sideWidth);
        const QRect available = view.screen()->availableGeometry();
        QVERIFY2(available.width() == 800, qPrintable(QString::number(available.width())));
        view.setGeometry(QRect(available.topLeft() + QPoint(10, 30), QSize(500, 400)));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.stateModel()->leftExpanded(), leftShown);
        QCOMPARE(view.stateModel()->rightExpanded(), rightShown);
        QCOMPARE(view.leftHandleButton()->symbol(),
                 QString(leftShown ? "chevron.compact.left" : "chevron.compact.right"));
        QCOMPARE(view.minimumWidth(), 460 + (int(leftShown) + int(rightShown)) * sideWidth);
        QVERIFY(view.frameGeometry().width() <= available.width());
        QCOMPARE(defaults->value(SlideSplitView::leftExpandedKey).toBool(), true);
        QCOMPARE(defaults->value(SlideSplitView::rightExpandedKey).toBool(), true);
        // Shown again (the key gate, the tray): a column held undocked for want of room is no
        // new docking that would undock the other.
        view.hide();
        view.show();
        QCOMPARE(view.stateModel()->leftExpanded(), leftShown);
        QCOMPARE(view.stateModel()->rightExpanded(), rightShown);
        QCOMPARE(defaults->value(SlideSplitView::leftExpandedKey).toBool(), true);

        // A chevron whose docking has no room changes nothing, stored flags included.
        if (!rightShown) {
            QTest::mouseClick(view.rightHandleButton(), Qt::LeftButton);
            const bool docks = sideWidth == 200;
            QCOMPARE(view.stateModel()->rightExpanded(), docks);
            // Where it docks, in a narrow window, in place of the left one, as the user chose.
            QCOMPARE(view.stateModel()->leftExpanded(), leftShown && !docks);
            QCOMPARE(defaults->value(SlideSplitView::leftExpandedKey).toBool(), !docks);
            QCOMPARE(defaults->value(SlideSplitView::rightExpandedKey).toBool(), true);
            QVERIFY(view.frameGeometry().width() <= available.width());
        }
    }

    void dockingTheSecondSide_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("leftStays");
        QTest::newRow("900") << 900 << false;
        QTest::newRow("1179") << 1179 << false;
        QTest::newRow("1180") << 1180 << true;
    }
    void dockingTheSecondSide() {
        QFETCH(int, width);
        QFETCH(bool, leftStays);
        Fixture f(width);
        QTest::mouseClick(f.view.leftHandleButton(), Qt::LeftButton);
        QVERIFY(f.view.stateModel()->leftExpanded());
        QCOMPARE(f.centre->x(), 340);
        QTest::mouseClick(f.view.rightHandleButton(), Qt::LeftButton);
        QVERIFY(f.view.stateModel()->rightExpanded());
        QCOMPARE(f.view.stateModel()->leftExpanded(), leftStays);
        // One side docking in place of the other never widens the window, not even for a moment.
        QCOMPARE(f.view.width(), width);
        QCOMPARE(f.view.minimumWidth(), leftStays ? 1140 : 800);
        QCOMPARE(UserDefaultsStore::open()->value(SlideSplitView::leftExpandedKey).toBool(),
                 leftStays);
        QCOMPARE(UserDefaultsStore::open()->value(SlideSplitView::rightExpandedKey).toBool(), true);
        QCOMPARE(f.view.leftHandleButton()->symbol(),
                 leftStays ? QStringLiteral("chevron.compact.left")
                           : QStringLiteral("chevron.compact.right"));
    }

    void overlayIsNeverStoredAndTheBackdropCloses() {
        Fixture f(1400);
        f.view.dragChanged(SlideSplitGeometry::Side::right, -120);
        QCOMPARE(f.view.rightDragOffset(), 120.0);
        f.view.dragEnded(SlideSplitGeometry::Side::right, -200);
        QTRY_COMPARE(f.view.rightDragOffset(), 340.0);
        QVERIFY(f.view.backdrop()->isVisible());
        QCOMPARE(f.centre->width(), 1400); // the centre keeps its size under an overlay
        QVERIFY(!UserDefaultsStore::open()->contains(SlideSplitView::rightExpandedKey) ||
                !UserDefaultsStore::open()->value(SlideSplitView::rightExpandedKey).toBool());
        QTest::mouseClick(f.view.backdrop(), Qt::LeftButton, {}, QPoint(100, 100));
        QTRY_COMPARE(f.view.rightDragOffset(), 0.0);
        QVERIFY(!f.view.backdrop()->isVisible());
    }

    void dragOnADockedColumnChangesNothing() {
        Fixture f(1400);
        f.view.stateModel()->setLeftExpanded(true);
        f.view.dragChanged(SlideSplitGeometry::Side::left, 200);
        f.view.dragEnded(SlideSplitGeometry::Side::left, 300);
        QCOMPARE(f.view.leftDragOffset(), 0.0);
        QVERIFY(f.view.stateModel()->leftExpanded());
    }

    // The pointer on a handle's button: a click docks; a press that travels 10 points or more
    // is a drag that pulls the column in, and on the left it is no click any more.
    void pointerOnTheHandle_data() {
        QTest::addColumn<bool>("left");
        QTest::addColumn<int>("travel");
        QTest::addColumn<bool>("docked");
        QTest::addColumn<qreal>("offset");
        QTest::newRow("left, click") << true << 0 << true << 0.0;
        QTest::newRow("left, 9 points: still a click") << true << 9 << true << 0.0;
        QTest::newRow("left, dragged in") << true << 200 << false << 340.0;
        QTest::newRow("right, click") << false << 0 << true << 0.0;
        QTest::newRow("right, dragged in") << false << -200 << false << 340.0;
    }
    void pointerOnTheHandle() {
        QFETCH(bool, left);
        QFETCH(int, travel);
        QFETCH(qreal, offset);
        Fixture f(1400);
        IconButton *button = left ? f.view.leftHandleButton() : f.view.rightHandleButton();
        const QPoint start = button->rect().center();
        QTest::mousePress(button, Qt::LeftButton, {}, start);
        if (travel != 0)
            QTest::mouseMove(button, start + QPoint(travel, 0));
        QTest::mouseRelease(button, Qt::LeftButton, {}, start + QPoint(travel, 0));
        SlideSplitViewStateModel *state = f.view.stateModel();
        QTEST(left ? state->leftExpanded() : state->rightExpanded(), "docked");
        QTRY_COMPARE(left ? f.view.leftDragOffset() : f.view.rightDragOffset(), offset);
        QCOMPARE(left ? state->rightExpanded() : state->leftExpanded(), false);
    }

    // A drag that stops short of half the column and rests before the release springs back,
    // however fast it got there: a pointer at rest carries no speed into the forecast.
    void dragThatRestsBeforeTheReleaseSpringsBack() {
        Fixture f(1400);
        IconButton *button = f.view.leftHandleButton();
        const QPoint start = button->rect().center();
        QTest::mousePress(button, Qt::LeftButton, {}, start);
        QTest::mouseMove(button, start + QPoint(150, 0));
        QCOMPARE(f.view.leftDragOffset(), 150.0);
        QTest::qWait(300);
        QTest::mouseRelease(button, Qt::LeftButton, {}, start + QPoint(150, 0));
        QTRY_COMPARE(f.view.leftDragOffset(), 0.0);
        QVERIFY(!f.view.stateModel()->leftExpanded());
    }

    void shortReleaseSpringsBack() {
        Fixture f(1400);
        f.view.dragChanged(SlideSplitGeometry::Side::left, 150);
        QCOMPARE(f.left->x(), -190);
        f.view.dragEnded(SlideSplitGeometry::Side::left, 170);
        QTRY_COMPARE(f.view.leftDragOffset(), 0.0);
    }
};

QTEST_MAIN(tst_SlideSplitView)
#include "tst_SlideSplitView.moc"
