#include "app/WindowRegistry.h"
#include "core/settings/AppSettings.h"
#include "core/settings/SettingsFixture.h"
#include "support/TestMain.h"
#include "tools/GPTToolsManger.h"
#include "ui/fragments/ChatFragmentsWindow.h"
#include "ui/kit/SecondaryWindow.h"
#include "ui/knowledge/ChatKnowledgeWindow.h"
#include "ui/onboarding/AboutView.h"
#include "ui/settings/SettingsView.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>

class tst_WindowRegistry final : public QObject {
    Q_OBJECT

    static QWidget *titled(const QString &title) {
        auto *window = new QWidget;
        window->setWindowTitle(title);
        return window;
    }

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }
    void cleanup() {
        // A dialog goes with the window it sits on: each is deleted once.
        QList<QPointer<QWidget>> windows;
        for (QWidget *window : QApplication::topLevelWidgets())
            windows.append(window);
        for (const QPointer<QWidget> &window : std::as_const(windows))
            delete window.data();
    }

    void groupOpensAWindowEachTime() {
        WindowRegistry registry;
        registry.registerScene("main-window", WindowRegistry::Kind::group,
                               [] { return titled("Chat"); });
        QWidget *first = registry.open("main-window");
        QWidget *second = registry.open("main-window");
        QVERIFY(first && second && first != second);
        QCOMPARE(registry.windows("main-window").size(), 2);
        QCOMPARE(WindowRegistry::find("Chat").size(), 2);
    }

    void singleSceneHasAtMostOneWindow() {
        WindowRegistry registry;
        int made = 0;
        registry.registerScene("about-window", WindowRegistry::Kind::single, [&made] {
            ++made;
            return titled("About");
        });
        QWidget *first = registry.open("about-window");
        QCOMPARE(registry.open("about-window"), first);
        QCOMPARE(made, 1);
        first->close(); // deleted on close; the next open makes a new one
        QTRY_VERIFY(registry.windows("about-window").isEmpty());
        QVERIFY(registry.open("about-window"));
        QCOMPARE(made, 2);
    }

    void unknownIdentifierOpensNothing() {
        WindowRegistry registry;
        QCOMPARE(registry.open("nope"), nullptr);
    }

    void findMatchesTheExactTitleOnly_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("found");
        QTest::newRow("exact") << "Tavrin Settings" << 1;
        QTest::newRow("other case") << "tavrin settings" << 0;
        QTest::newRow("part of it") << "Tavrin" << 0;
        QTest::newRow("longer") << "Tavrin Settings " << 0;
    }
    void findMatchesTheExactTitleOnly() {
        QFETCH(QString, title);
        QFETCH(int, found);
        QWidget *window = titled("Tavrin Settings");
        window->show();
        QCOMPARE(WindowRegistry::find(title).size(), found);
    }

    void showWindowOpensOnlyWhenNoneHasTheTitle() {
        WindowRegistry registry;
        int made = 0;
        registry.registerScene("main-window", WindowRegistry::Kind::group, [&made] {
            ++made;
            return titled("Chat");
        });
        registry.showWindow("Chat", "main-window");
        QCOMPARE(made, 1);
        registry.showWindow("Chat", "main-window"); // one is open: brought forward, none made
        QCOMPARE(made, 1);
        registry.open("main-window");
        registry.showWindow("Chat", "main-window");
        QCOMPARE(made, 2);
    }

    // Brought back from behind another window, a window comes with the sheets it carries on top
    // and the keyboard in the innermost modal one: Return and Tab go there at once, no click
    // first.
    void showWindowBringsTheSheetsItCarries_data() {
        QTest::addColumn<int>("depth"); // modal sheets, each over the one before
        QTest::newRow("a sheet") << 1;
        QTest::newRow("a sheet over a sheet") << 2;
    }
    void showWindowBringsTheSheetsItCarries() {
        QFETCH(int, depth);
        WindowRegistry registry;
        registry.registerScene("main-window", WindowRegistry::Kind::group,
                               [] { return titled("Chat"); });
        QWidget *chat = registry.open("main-window");
        QVERIFY(QTest::qWaitForWindowActive(chat));
        // Each sheet with a button that takes Return, and a second control for Tab.
        const auto sheetOver = [](QWidget *parent) {
            auto *sheet = new QDialog(parent);
            auto *layout = new QVBoxLayout(sheet);
            auto *ok = new QPushButton(QStringLiteral("OK"), sheet);
            ok->setDefault(true);
            layout->addWidget(ok);
            layout->addWidget(new QLineEdit(sheet));
            QObject::connect(ok, &QPushButton::clicked, sheet, &QDialog::accept);
            return sheet;
        };
        QList<QDialog *> sheets;
        for (int i = 0; i < depth; ++i) {
            sheets.append(sheetOver(sheets.isEmpty() ? chat : sheets.last()));
            sheets.last()->open();
            QVERIFY(QTest::qWaitForWindowActive(sheets.last()));
        }
        QWidget *other = titled("Elsewhere");
        other->show();
        other->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(other));
        QDialog *front = sheets.last();

        registry.showWindow("Chat", "main-window");
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(front));
        QVERIFY(QApplication::focusWidget());
        QVERIFY(front->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!front->isVisible());
        QCOMPARE(front->result(), int(QDialog::Accepted));
        QCOMPARE(WindowRegistry::find("Chat"), QList<QWidget *>{chat}); // none made
    }

    // Two chat windows brought back from behind another window: the keyboard goes to the modal
    // sheet of either, where the user must type before anything else; without one, to the
    // window the user was in last. That window comes up last, its sheet over it, so nothing
    // covers where the keyboard is.
    void showWindowGivesTheKeyboardWhereTheUserWas_data() {
        QTest::addColumn<int>("sheetIn"); // the window with a sheet; -1: none
        QTest::addColumn<int>("usedLast");
        QTest::newRow("sheet in the first, the second used last") << 0 << 1;
        QTest::newRow("sheet in the second, the first used last") << 1 << 0;
        QTest::newRow("sheet in the first, used last") << 0 << 0;
        QTest::newRow("no sheet, the first used last") << -1 << 0;
        QTest::newRow("no sheet, the second used last") << -1 << 1;
    }
    void showWindowGivesTheKeyboardWhereTheUserWas() {
        QFETCH(int, sheetIn);
        QFETCH(int, usedLast);
        WindowRegistry registry;
        registry.registerScene("main-window", WindowRegistry::Kind::group, [] {
            QWidget *chat = titled("Chat");
            (new QVBoxLayout(chat))->addWidget(new QLineEdit(chat));
            return chat;
        });
        const QList<QWidget *> windows{registry.open("main-window"), registry.open("main-window")};
        QDialog *sheet = nullptr;
        if (sheetIn >= 0) {
            sheet = new QDialog(windows[sheetIn]);
            (new QVBoxLayout(sheet))->addWidget(new QLineEdit(sheet));
            sheet->open();
            QVERIFY(QTest::qWaitForWindowActive(sheet));
        }
        QWidget *used = sheetIn == usedLast ? sheet : windows[usedLast];
        used->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(used));
        QWidget *other = titled("Elsewhere");
        other->show();
        other->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(other));

        // The order the windows come up in.
        struct Raises final : QObject {
            QList<QObject *> order;
            bool eventFilter(QObject *watched, QEvent *event) override {
                if (event->type() == QEvent::ZOrderChange)
                    order.append(watched);
                return false;
            }
        } raises;
        for (QWidget *window : QApplication::topLevelWidgets())
            window->installEventFilter(&raises);
        registry.showWindow("Chat", "main-window");

        QWidget *expected = sheet ? static_cast<QWidget *>(sheet) : windows[usedLast];
        QTRY_COMPARE(QApplication::activeWindow(), expected);
        QVERIFY(!raises.order.isEmpty());
        QCOMPARE(raises.order.last(), expected);
        QWidget *front = sheet ? windows[sheetIn] : windows[usedLast];
        QWidget *behind = windows[front == windows[0] ? 1 : 0];
        QVERIFY(raises.order.lastIndexOf(front) > raises.order.lastIndexOf(behind));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed"));
        QCOMPARE(expected->findChild<QLineEdit *>()->text(), QStringLiteral("typed"));
    }

    // A dialog the user was typing into when another window came in front, whether it is the
    // window's by its parent or only belongs to it (a folder dialog, the About box): it comes
    // back above the window with the keyboard, so typing goes on into it and not into the
    // window. A tool window (a floating pane) comes back too but leaves the keyboard alone.
    void showWindowGivesTheKeyboardToTheDialogOverTheWindow_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("takesKeys");
        QTest::newRow("dialog with the window as parent") << "child" << true;
        QTest::newRow("dialog of its own that belongs to the window") << "belongs" << true;
        QTest::newRow("tool window") << "tool" << false;
    }
    void showWindowGivesTheKeyboardToTheDialogOverTheWindow() {
        QFETCH(QString, kind);
        QFETCH(bool, takesKeys);
        WindowRegistry registry;
        registry.registerScene("main-window", WindowRegistry::Kind::group, [] {
            QWidget *chat = titled("Chat");
            auto *layout = new QVBoxLayout(chat);
            layout->addWidget(new QLineEdit(chat)); // the prompt
            return chat;
        });
        QWidget *chat = registry.open("main-window");
        QVERIFY(QTest::qWaitForWindowActive(chat));
        QWidget *dialog = nullptr;
        if (kind == "child") {
            dialog = new QDialog(chat);
        } else if (kind == "tool") {
            dialog = new QWidget(chat, Qt::Tool);
        } else {
            dialog = new QDialog;
            SecondaryWindow::belongTo(dialog, chat);
            QCOMPARE(dialog->windowHandle()->transientParent(), chat->windowHandle());
        }
        QPointer<QWidget> guard(dialog);
        const auto deleteDialog = qScopeGuard([&guard] { delete guard.data(); });
        auto *field = new QLineEdit(dialog);
        dialog->show();
        QCOMPARE(SecondaryWindow::owner(dialog), chat);
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QWidget *other = titled("Elsewhere");
        other->show();
        other->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(other));

        registry.showWindow("Chat", "main-window");
        QWidget *expected = takesKeys ? dialog : chat;
        QTRY_COMPARE(QApplication::activeWindow(), expected);
        QVERIFY(dialog->isVisible());
        QVERIFY(QApplication::focusWidget());
        QTest::keyClicks(QApplication::focusWidget(), "/tmp");
        QCOMPARE(field->text(), takesKeys ? QStringLiteral("/tmp") : QString());
        QCOMPARE(chat->findChild<QLineEdit *>()->text(), takesKeys ? QString() : "/tmp");
    }

    // Brought back, a window keeps its state: maximised stays maximised, full screen stays full
    // screen, and a minimised one comes back as it was before.
    void showWindowKeepsTheWindowsState_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("maximised") << int(Qt::WindowMaximized) << int(Qt::WindowMaximized);
        QTest::newRow("full screen") << int(Qt::WindowFullScreen) << int(Qt::WindowFullScreen);
        QTest::newRow("minimised from maximised")
            << int(Qt::WindowMinimized | Qt::WindowMaximized) << int(Qt::WindowMaximized);
        QTest::newRow("minimised from full screen")
            << int(Qt::WindowMinimized | Qt::WindowFullScreen) << int(Qt::WindowFullScreen);
        QTest::newRow("minimised") << int(Qt::WindowMinimized) << int(Qt::WindowNoState);
        QTest::newRow("normal") << int(Qt::WindowNoState) << int(Qt::WindowNoState);
    }
    void showWindowKeepsTheWindowsState() {
        QFETCH(int, before);
        QFETCH(int, after);
        const Qt::WindowStates states =
            Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
        WindowRegistry registry;
        registry.registerScene("main-window", WindowRegistry::Kind::group, [] {
            QWidget *chat = titled("Chat");
            chat->resize(400, 300);
            return chat;
        });
        QWidget *chat = registry.open("main-window");
        QVERIFY(QTest::qWaitForWindowExposed(chat));
        chat->setWindowState(Qt::WindowStates(before));
        QTRY_COMPARE(chat->windowState() & states, Qt::WindowStates(before));
        QWidget *other = titled("Elsewhere");
        other->show();
        other->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(other));

        registry.showWindow("Chat", "main-window");
        QTRY_COMPARE(QApplication::activeWindow(), chat);
        QCOMPARE(chat->windowState() & states, Qt::WindowStates(after));
        if (after == Qt::WindowNoState)
            QCOMPARE(chat->size(), QSize(400, 300));
        else
            QVERIFY(chat->size() != QSize(400, 300));
    }

    // A window saved where there is no screen now, or partly off one, comes back whole on a
    // screen there is: the one it overlaps most, else the primary one; moved in, and no larger
    // than that screen.
    void restoredWindowLiesOnAScreen_data() {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("placed");
        const QRect primary(0, 30, 1400, 870); // a panel along the top
        const QRect right(1400, 0, 1920, 1080);
        const QList<QRect> one{primary};
        const QList<QRect> two{primary, right};
        QTest::newRow("on the screen: kept")
            << QRect(100, 100, 800, 600) << one << QMargins() << QRect(100, 100, 800, 600);
        QTest::newRow("past the right edge")
            << QRect(706, 100, 800, 600) << one << QMargins() << QRect(600, 100, 800, 600);
        QTest::newRow("past the left edge")
            << QRect(-150, 100, 800, 600) << one << QMargins() << QRect(0, 100, 800, 600);
        QTest::newRow("past the top edge, under the panel")
            << QRect(100, 0, 800, 600) << one << QMargins() << QRect(100, 30, 800, 600);
        QTest::newRow("past the bottom edge")
            << QRect(100, 500, 800, 600) << one << QMargins() << QRect(100, 300, 800, 600);
        QTest::newRow("larger than the screen")
            << QRect(-20, 10, 1600, 1000) << one << QMargins() << primary;
        QTest::newRow("the title bar above the screen")
            << QRect(100, 40, 800, 600) << one << QMargins(1, 19, 1, 1) << QRect(100, 49, 800, 600);
        QTest::newRow("on a screen that is gone, to the right")
            << QRect(2000, 200, 800, 600) << one << QMargins() << QRect(600, 200, 800, 600);
        QTest::newRow("on a screen that is gone, to the left")
            << QRect(-1900, 200, 800, 600) << one << QMargins() << QRect(0, 200, 800, 600);
        QTest::newRow("on the second screen: kept")
            << QRect(1500, 100, 800, 600) << two << QMargins() << QRect(1500, 100, 800, 600);
        QTest::newRow("mostly on the second screen: whole on it")
            << QRect(1300, 100, 800, 600) << two << QMargins() << QRect(1400, 100, 800, 600);
        QTest::newRow("past the second screen's right edge")
            << QRect(3000, 100, 800, 600) << two << QMargins() << QRect(2520, 100, 800, 600);
        // A screen being set up, or switched off, is listed with no area: it holds no window.
        const QList<QRect> emptyFirst{QRect(), QRect(0, 0, 1280, 1024)};
        QTest::newRow("an empty screen first, the window on none")
            << QRect(3000, 100, 800, 600) << emptyFirst << QMargins() << QRect(480, 100, 800, 600);
        QTest::newRow("an empty screen first, the window on the other: kept")
            << QRect(100, 100, 800, 600) << emptyFirst << QMargins() << QRect(100, 100, 800, 600);
    }
    void restoredWindowLiesOnAScreen() {
        QFETCH(QRect, saved);
        QFETCH(QList<QRect>, screens);
        QFETCH(QMargins, frame);
        QFETCH(QRect, placed);
        const QRect rect = WindowRegistry::restored(saved, screens, frame);
        QCOMPARE(rect, placed);
        QVERIFY(std::any_of(screens.cbegin(), screens.cend(), [&](const QRect &screen) {
            return screen.contains(rect.marginsAdded(frame));
        }));
    }

    // Where a window opens: no larger than the screen's free area, centred on the window in
    // front, wholly inside the free area.
    void placement_data() {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("placed");
        const QRect screen(0, 30, 1920, 1050); // a panel along the top
        QTest::newRow("centred") << QRect(400, 200, 1000, 700) << QSize(600, 400)
                                 << QRect(600, 350, 600, 400);
        QTest::newRow("anchor near the right edge")
            << QRect(1500, 200, 800, 600) << QSize(600, 400) << QRect(1320, 300, 600, 400);
        QTest::newRow("anchor above the panel")
            << QRect(100, -300, 600, 400) << QSize(400, 300) << QRect(200, 30, 400, 300);
        QTest::newRow("larger than the screen")
            << QRect(0, 30, 1920, 1050) << QSize(2360, 1520) << QRect(0, 30, 1920, 1050);
        QTest::newRow("taller than the screen")
            << QRect(400, 200, 1000, 700) << QSize(600, 1400) << QRect(600, 30, 600, 1050);
    }
    void placement() {
        QFETCH(QRect, anchor);
        QFETCH(QSize, size);
        QFETCH(QRect, placed);
        const QRect screen(0, 30, 1920, 1050);
        QCOMPARE(SecondaryWindow::placed(anchor, size, screen), placed);
    }

    // The desktop's frame (title bar and borders) around the window stays on the screen too: the
    // rectangle given is the window's own, inside the frame.
    void placementKeepsTheFrameOnScreen_data() {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("placed");
        const QMargins titleBar(1, 19, 1, 1); // a title bar and thin borders
        QTest::newRow("centred, frame and all") << QRect(400, 200, 1000, 700) << QSize(600, 400)
                                                << titleBar << QRect(600, 359, 600, 400);
        QTest::newRow("anchor at the lower right edge")
            << QRect(1500, 700, 420, 380) << QSize(720, 560) << titleBar
            << QRect(1199, 519, 720, 560);
        QTest::newRow("anchor at the upper left, below the panel")
            << QRect(-100, 0, 400, 300) << QSize(600, 400) << titleBar << QRect(1, 49, 600, 400);
        QTest::newRow("larger than the screen") << QRect(0, 30, 1920, 1050) << QSize(2360, 1520)
                                                << titleBar << QRect(1, 49, 1918, 1030);
        QTest::newRow("no frame") << QRect(1500, 700, 420, 380) << QSize(720, 560) << QMargins()
                                  << QRect(1200, 520, 720, 560);
    }
    void placementKeepsTheFrameOnScreen() {
        QFETCH(QRect, anchor);
        QFETCH(QSize, size);
        QFETCH(QMargins, frame);
        QFETCH(QRect, placed);
        const QRect screen(0, 30, 1920, 1050);
        const QRect rect = SecondaryWindow::placed(anchor, size, screen, frame);
        QCOMPARE(rect, placed);
        QVERIFY(screen.contains(rect.marginsAdded(frame)));
    }

    // A screen's free area smaller than the desktop's frame (a title bar taller than what a
    // panel leaves free): the window goes to the area's corner where it cannot fit, its frame's
    // corner at the area's, and stays centred on the anchor where it fits.
    void aFrameLargerThanTheScreen_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("placed");
        QTest::newRow("taller") << QRect(0, 0, 640, 24) << QMargins(2, 30, 2, 2)
                                << QRect(100, 30, 400, 0);
        QTest::newRow("wider") << QRect(0, 0, 20, 600) << QMargins(15, 20, 15, 2)
                               << QRect(15, 100, 0, 300);
        QTest::newRow("both, below a panel")
            << QRect(0, 40, 20, 24) << QMargins(15, 30, 15, 2) << QRect(15, 70, 0, 0);
    }
    void aFrameLargerThanTheScreen() {
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(QRect, placed);
        const QRect saved(100, 100, 400, 300);
        QCOMPARE(SecondaryWindow::placed(saved.marginsAdded(frame), saved.size(), available, frame),
                 placed);
        QCOMPARE(WindowRegistry::restored(saved, {available}, frame), placed);
    }

    // A new window of the scene in front opens a title bar's height below and right of it (a
    // fixed step where the title bar is lower or none), the whole frame on the screen; where that
    // would leave the screen, at its corner, and a step inside a window that fills the corner.
    void cascade_data() {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("placed");
        const QMargins titleBar(1, 19, 1, 1);
        QTest::newRow("a tall title bar's height")
            << QRect(400, 200, 1000, 700) << QSize(998, 668) << QMargins(1, 31, 1, 1)
            << QRect(432, 262, 998, 668);
        QTest::newRow("a low title bar: the fixed step")
            << QRect(400, 200, 1000, 700) << QSize(998, 680) << titleBar
            << QRect(425, 243, 998, 680);
        QTest::newRow("no title bar: the fixed step")
            << QRect(400, 200, 1000, 700) << QSize(1000, 700) << QMargins()
            << QRect(424, 224, 1000, 700);
        QTest::newRow("past the lower right edge: the corner")
            << QRect(1000, 500, 902, 580) << QSize(900, 560) << titleBar << QRect(1, 49, 900, 560);
        QTest::newRow("the anchor fills the screen: a step inside, smaller")
            << QRect(0, 30, 1920, 1050) << QSize(2360, 1520) << titleBar
            << QRect(25, 73, 1894, 1006);
        QTest::newRow("larger than the screen, anchor elsewhere")
            << QRect(300, 300, 600, 400) << QSize(2360, 1520) << QMargins()
            << QRect(0, 30, 1920, 1050);
    }

    void cascade() {
        QFETCH(QRect, anchor);
        QFETCH(QSize, size);
        QFETCH(QMargins, frame);
        QFETCH(QRect, placed);
        const QRect screen(0, 30, 1920, 1050);
        const QRect rect = WindowRegistry::cascaded(anchor, size, screen, frame);
        QCOMPARE(rect, placed);
        QVERIFY(screen.contains(rect.marginsAdded(frame)));
        QVERIFY(rect.marginsAdded(frame).topLeft() != anchor.topLeft());
    }

    // New chat windows, one over the other: each opens a step from the last, none exactly over
    // another, all on the screen; a window of another scene still opens centred.
    void newWindowsOfAGroupCascade() {
        WindowRegistry registry;
        registry.registerScene("main-window", WindowRegistry::Kind::group, [] {
            QWidget *chat = titled("Chat");
            chat->resize(400, 300);
            return chat;
        });
        QList<QWidget *> opened;
        for (int i = 0; i < 3; ++i) {
            opened.append(registry.open("main-window"));
            QVERIFY(QTest::qWaitForWindowExposed(opened.last()));
        }
        const QRect available = opened.first()->screen()->availableGeometry();
        const int step = WindowRegistry::cascadeStep;
        for (int i = 1; i < opened.size(); ++i) {
            QCOMPARE(opened[i]->size(), QSize(400, 300));
            QVERIFY(available.contains(opened[i]->frameGeometry()));
            for (int j = 0; j < i; ++j)
                QVERIFY(opened[i]->geometry().topLeft() != opened[j]->geometry().topLeft());
            const QPoint offset = opened[i]->geometry().topLeft() - opened[0]->geometry().topLeft();
            QCOMPARE(offset, QPoint(step * i, step * i));
        }
    }

    // A window opened from the registry lands centred on the window in front and on screen; one
    // that was given its place keeps it.
    void openedWindowIsCentredOnTheOneInFront() {
        QWidget *front = titled("Chat");
        front->setGeometry(100, 100, 500, 400);
        front->show();
        front->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(front));
        WindowRegistry registry;
        registry.registerScene("about-window", WindowRegistry::Kind::single, [] {
            QWidget *about = titled("About");
            about->resize(200, 100);
            return about;
        });
        registry.registerScene("placed", WindowRegistry::Kind::single, [] {
            QWidget *placed = titled("Placed");
            placed->setGeometry(10, 20, 200, 100);
            return placed;
        });
        QWidget *about = registry.open("about-window");
        QVERIFY(QTest::qWaitForWindowExposed(about));
        QTRY_VERIFY(
            qAbs(about->frameGeometry().center().x() - front->frameGeometry().center().x()) <= 2);
        QVERIFY(qAbs(about->frameGeometry().center().y() - front->frameGeometry().center().y()) <=
                2);
        const QRect available = about->screen()->availableGeometry();
        QVERIFY(available.contains(about->geometry()));
        QCOMPARE(registry.open("placed")->geometry().topLeft(), QPoint(10, 20));
    }

    // Escape and Ctrl+W close each secondary window; Escape that a control inside takes (a
    // field with an open completer, say) is that control's.
    void secondaryWindowsCloseOnEscapeAndCtrlW_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QKeySequence>("keys");
        for (const QString window : {"fragments", "knowledge", "about", "settings"}) {
            QTest::addRow("%s, Escape", qPrintable(window))
                << window << QKeySequence(Qt::Key_Escape);
            QTest::addRow("%s, Ctrl+W", qPrintable(window))
                << window << QKeySequence(Qt::CTRL | Qt::Key_W);
        }
    }
    void secondaryWindowsCloseOnEscapeAndCtrlW() {
        QFETCH(QString, window);
        QFETCH(QKeySequence, keys);
        SettingsFixture fixture;
        std::unique_ptr<AppSettings> settings = fixture.newSettings();
        GPTToolsManger tools;
        QWidget *shown = nullptr;
        if (window == "fragments")
            shown = new ChatFragmentsWindow;
        else if (window == "knowledge")
            shown = new ChatKnowledgeWindow([] { return nullptr; });
        else if (window == "about")
            shown = new AboutView;
        else
            shown = new SettingsView(SettingsView::Settings::general, *settings, &tools.shared(),
                                     AutostartEntry("tavrin", "/usr/bin/tavrin",
                                                    QDir::tempPath() + "/tavrin-autostart-test"));
        QPointer<QWidget> guard(shown);
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->show();
        QVERIFY(QTest::qWaitForWindowActive(shown));
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : shown;
        QTest::keySequence(target, keys);
        QTRY_VERIFY(!guard);
    }
};

QTEST_MAIN(tst_WindowRegistry)
#include "tst_WindowRegistry.moc"
