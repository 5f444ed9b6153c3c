#include "app/AppMenus.h"
#include "app/AppServices.h"
#include "app/ContentView.h"
#include "app/ContentViewModel.h"
#include "app/FloatingPanel.h"
#include "app/HelpDocument.h"
#include "app/MainWindow.h"
#include "app/TavrinApp.h"
#include "app/Updater.h"
#include "app/UserDefaults.h"
#include "app/WindowRegistry.h"
#include "app/WindowsManager.h"
#include "core/chat/Chat.h"
#include "core/chat/ChatMessage.h"
#include "core/settings/AppSettings.h"
#include "core/settings/NotificationCenter.h"
#include "store/ChatStore.h"
#include "support/AwaitTask.h"
#include "support/TestMain.h"
#include "tools/DirectoryChooser.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/PromptBarView.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/SecondaryWindow.h"
#include "ui/onboarding/WelcomeView.h"
#include "ui/quickprompt/QuickPromptView.h"
#include "ui/quickprompt/QuickPromptViewModel.h"

#include <QApplication>
#include <QDataStream>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QJsonValue>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>

// The welcome sheet of a chat window and the menu commands, offscreen.
class tst_MainWindow final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<ChatStore> m_store;
    AppServices m_services;

    // A menu text as shown, without its mnemonic marker and the shortcut named after a tab.
    static QString shown(const QString &text) {
        QString out = text.section(QLatin1Char('\t'), 0, 0);
        return out.replace(QRegularExpression(QStringLiteral("&(.)")), QStringLiteral("\\1"));
    }
    static QAction *item(QMenuBar &bar, const QString &menu, const QString &title) {
        for (QAction *top : bar.actions())
            if (shown(top->text()) == menu && top->menu())
                for (QAction *action : top->menu()->actions())
                    if (shown(action->text()) == title)
                        return action;
        return nullptr;
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        m_store = std::make_unique<ChatStore>();
        m_store->open(m_dir.filePath(QStringLiteral("store")));
        awaitTask(AppSettings::shared().loadApiKeys());
    }
    void init() { UserDefaults::standard()->clear(); }

    void welcomeShowsUntilDismissedOnce_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("corner button") << "corner";
        QTest::newRow("Close") << "close";
        QTest::newRow("Escape") << "escape";
    }
    void welcomeShowsUntilDismissedOnce() {
        QFETCH(QString, way);
        {
            MainWindow window(m_store.get(), AppSettings::shared(), m_services);
            window.show();
            QTRY_VERIFY(window.welcomeSheet() && window.welcomeSheet()->isVisible());
            QDialog *sheet = window.welcomeSheet();
            if (way == QLatin1String("corner")) {
                QTest::mouseClick(sheet->findChild<CircleXButton *>(), Qt::LeftButton);
            } else if (way == QLatin1String("close")) {
                QTest::mouseClick(sheet->findChild<TextButton *>(QStringLiteral("Close")),
                                  Qt::LeftButton);
            } else {
                sheet->reject(); // what Escape does to a dialog
            }
            QTRY_VERIFY(!window.welcomeSheet());
            QCOMPARE(UserDefaults::boolValue(MainWindow::welcomeKey, true), false);
        }
        MainWindow next(m_store.get(), AppSettings::shared(), m_services);
        next.show();
        QTest::qWait(50);
        QVERIFY(!next.welcomeSheet());
    }

    // A second start hands over while the welcome sheet is up and another window is in front:
    // the chat window comes back with the sheet on top and the keyboard in it, so Tab and Return
    // work at once, no click first.
    void aHandOverBringsTheWelcomeSheetWithTheKeyboard() {
        auto store = std::make_unique<ChatStore>();
        store->open(m_dir.filePath(QStringLiteral("hand-over-store")));
        TavrinApp app(std::move(store), AppSettings::shared(), ServiceLookup{});
        auto *window = qobject_cast<MainWindow *>(app.windows().open(TavrinApp::mainWindowID));
        QVERIFY(window);
        // The window goes before the app that owns its store, also when a check fails.
        const QPointer<MainWindow> opened(window);
        const auto closeWindow = qScopeGuard([&opened] { delete opened.data(); });
        QTRY_VERIFY(window->welcomeSheet() && window->welcomeSheet()->isVisible());
        QDialog *sheet = window->welcomeSheet();
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(sheet));
        QWidget elsewhere;
        elsewhere.setWindowTitle(QStringLiteral("Elsewhere"));
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));

        app.showChatWindow();
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(sheet));
        auto *welcome = sheet->findChild<WelcomeView *>();
        QVERIFY(welcome);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(welcome->defaultButton()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != welcome->defaultButton());
        QVERIFY(sheet->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(welcome->currentPage(), 1);
        QCOMPARE(WindowRegistry::find(QStringLiteral("Chat")), QList<QWidget *>{window});
    }

    // A second start hands over while the quick panel shows its alert: the panel closes with its
    // alert, and the keyboard goes to the chat window brought up, not to nowhere behind them.
    void aHandOverClosesTheQuickPanelAndItsAlert() {
        UserDefaults::setBoolValue(MainWindow::welcomeKey, false);
        auto store = std::make_unique<ChatStore>();
        store->open(m_dir.filePath(QStringLiteral("panel-hand-over-store")));
        TavrinApp app(std::move(store), AppSettings::shared(), ServiceLookup{});
        QWidget *window = app.windows().open(TavrinApp::mainWindowID);
        QVERIFY(window);
        const QPointer<QWidget> opened(window);
        const auto closeWindow = qScopeGuard([&opened] { delete opened.data(); });
        QVERIFY(QTest::qWaitForWindowActive(window));
        app.showQuickPrompt();
        FloatingPanel *panel = app.windowsManager().floatingPanel();
        QVERIFY(panel);
        QVERIFY(QTest::qWaitForWindowActive(panel));
        panel->content()->viewModel()->setErrorMessage(QStringLiteral("Rate limit reached"));
        QPointer<QMessageBox> alert = panel->content()->errorAlert();
        QVERIFY(alert);
        QVERIFY(QTest::qWaitForWindowActive(alert));

        app.showChatWindow();
        QTRY_COMPARE(QApplication::activeWindow(), window);
        QVERIFY(!panel->isVisible());
        QVERIFY(!alert || !alert->isVisible());
        QTest::qWait(50);
        QCOMPARE(QApplication::activeWindow(), window);
    }

    // A second start hands over while no chat window is open (a tray keeps Tavrin running) and
    // the quick panel shows its alert: the window it opens comes back on the last chat, with the
    // keyboard in its prompt, not on the first button of the window (the copy button of the
    // chat's first message, which the next Return presses).
    void aHandOverOpensAWindowWithTheKeyboardInItsPrompt() {
        UserDefaults::setBoolValue(MainWindow::welcomeKey, false);
        AppSettings::shared().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        const auto noKey = qScopeGuard([] {
            AppSettings::shared().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, {});
        });
        auto store = std::make_unique<ChatStore>();
        store->open(m_dir.filePath(QStringLiteral("new-window-hand-over-store")));
        Chat last;
        last.appendMessage(std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, "Hi"));
        last.appendMessage(
            std::make_shared<ChatMessage>(std::nullopt, ChatRole::assistant, "Hello"));
        last.setTitle(QStringLiteral("Greetings"));
        const qint64 id = store->keep(last).result();
        UserDefaults::setJSONValue(PersistentIdentifier{id}.toJson(),
                                   ContentViewModel::lastSelectedChatKey);
        TavrinApp app(std::move(store), AppSettings::shared(), ServiceLookup{});
        app.showQuickPrompt();
        FloatingPanel *panel = app.windowsManager().floatingPanel();
        QVERIFY(panel);
        QVERIFY(QTest::qWaitForWindowActive(panel));
        panel->content()->viewModel()->setErrorMessage(QStringLiteral("Rate limit reached"));
        QVERIFY(panel->content()->errorAlert());
        QVERIFY(QTest::qWaitForWindowActive(panel->content()->errorAlert()));

        app.showChatWindow();
        QVERIFY(WindowRegistry::find(QStringLiteral("Chat")).size() == 1);
        auto *window = qobject_cast<MainWindow *>(WindowRegistry::find(QStringLiteral("Chat"))[0]);
        QVERIFY(window);
        const QPointer<MainWindow> opened(window);
        const auto closeWindow = qScopeGuard([&opened] { delete opened.data(); });
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(window));
        ContentView *content = window->contentView();
        QTRY_VERIFY(content->chatView() && content->chatView()->isVisible() &&
                    content->chatView()->chat() &&
                    content->chatView()->chat()->messages().size() == 2);
        QTest::qWait(50);
        QCOMPARE(QApplication::focusWidget(),
                 static_cast<QWidget *>(content->chatView()->promptBar()->editor()));
    }

    // A second start hands over while a dialog the chat window opened is up and another window
    // is in front: the dialog comes back above its window with the keyboard, so a path typed for
    // the folder dialog goes into it, never into the prompt (where Return would send it).
    void aHandOverBringsTheWindowsDialogWithTheKeyboard_data() {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("folder dialog of Change") << "folder";
        QTest::newRow("About box") << "about";
    }
    void aHandOverBringsTheWindowsDialogWithTheKeyboard() {
        QFETCH(QString, dialog);
        UserDefaults::setBoolValue(MainWindow::welcomeKey, false);
        // Past the key gate, to a chat and its prompt.
        AppSettings::shared().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        const auto noKey = qScopeGuard([] {
            AppSettings::shared().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, {});
        });
        auto store = std::make_unique<ChatStore>();
        store->open(m_dir.filePath(QStringLiteral("dialog-hand-over-store")));
        TavrinApp app(std::move(store), AppSettings::shared(), ServiceLookup{});
        auto *window = qobject_cast<MainWindow *>(app.windows().open(TavrinApp::mainWindowID));
        QVERIFY(window);
        const QPointer<MainWindow> opened(window);
        QPointer<QWidget> shown;
        const auto closeWindows = qScopeGuard([&opened, &shown] {
            delete shown.data();
            delete opened.data();
        });
        QVERIFY(QTest::qWaitForWindowActive(window));
        // A new temporary chat, as Ctrl+N starts one: its prompt is where typing goes.
        NotificationCenter::defaultCenter().post(ContentView::newChatNotification,
                                                 ContentView::newChatObject(true, window));
        QTRY_VERIFY(window->contentView()->chatView() &&
                    window->contentView()->chatView()->isVisible());
        const auto visible = [](const char *className) -> QWidget * {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->inherits(className))
                    return top;
            return nullptr;
        };
        std::optional<QCoro::Task<std::optional<QString>>> asked;
        if (dialog == QLatin1String("folder")) {
            // What "Change" beside Active Directory asks.
            asked.emplace(DirectoryChooser::shared()->selectFolder());
            QTRY_VERIFY((shown = visible("QFileDialog")));
        } else {
            item(*window->menuBar(), "Tavrin", "About Tavrin")->trigger();
            QTRY_VERIFY((shown = visible("AboutView")));
        }
        QVERIFY(QTest::qWaitForWindowActive(shown));
        // The desktop keeps it above the chat window.
        QCOMPARE(shown->windowHandle()->transientParent(), window->windowHandle());
        QWidget elsewhere;
        elsewhere.setWindowTitle(QStringLiteral("Elsewhere"));
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));

        app.showChatWindow();
        QTRY_COMPARE(QApplication::activeWindow(), shown.data());
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(!focus || shown->isAncestorOf(focus));
        QTest::keyClicks(focus ? focus : shown.data(), QStringLiteral("/tmp"));
        QTest::keyClick(focus ? focus : shown.data(), Qt::Key_Return);
        QCOMPARE(window->contentView()->chatView()->promptBar()->text(), QString());
        if (dialog == QLatin1String("folder")) {
            QVERIFY(focus);
            QTRY_VERIFY(asked->isReady());
            QCOMPARE(QCoro::waitFor(std::move(*asked)), std::optional<QString>("/tmp"));
            // Chosen, the keyboard is back in the window the dialog was over.
            QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(window));
        }
    }

    // The main window comes back where it was, at its size; a first window fits the screen.
    void geometryIsKeptAcrossRestarts() {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        {
            MainWindow first(m_store.get(), AppSettings::shared(), m_services);
            QVERIFY(available.contains(QRect(first.pos(), first.size())));
            QCOMPARE(first.size(), MainWindow::defaultSize.boundedTo(available.size()));
            UserDefaults::setBoolValue(MainWindow::welcomeKey, false);
            first.setGeometry(available.left() + 40, available.top() + 50, 520, 410);
            first.show();
            QVERIFY(QTest::qWaitForWindowExposed(&first));
            first.close();
        }
        MainWindow again(m_store.get(), AppSettings::shared(), m_services);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(again.geometry(), QRect(available.left() + 40, available.top() + 50, 520, 410));
    }

    // A chat window comes back whole on a screen there is now: saved partly past an edge, on a
    // screen that is gone, or widened past the edge when its content needs more room than the
    // saved size (the chat after the key gate, a side pane).
    void restoredGeometryLiesOnTheScreen_data() {
        QTest::addColumn<QPoint>("offset"); // from the free area's top right corner
        QTest::addColumn<int>("widerBy");   // what the content asks for after the window is back
        QTest::newRow("past the right edge") << QPoint(-300, 50) << 0;
        const int height = QGuiApplication::primaryScreen()->availableGeometry().height();
        QTest::newRow("past the bottom edge") << QPoint(-500, height - 100) << 0;
        QTest::newRow("on a screen that is gone") << QPoint(500, 50) << 0;
        QTest::newRow("widened past the right edge") << QPoint(-400, 50) << 106;
    }
    void restoredGeometryLiesOnTheScreen() {
        QFETCH(QPoint, offset);
        QFETCH(int, widerBy);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize size(380, 250);
        UserDefaults::setBoolValue(MainWindow::welcomeKey, false);
        {
            // Saved as the desktop left it; the window's own placement is not asked.
            MainWindow first(m_store.get(), AppSettings::shared(), m_services);
            first.setMinimumSize(0, 0);
            first.setGeometry(QRect(available.topRight() + QPoint(1, 0) + offset, size));
            UserDefaults::setJSONValue(
                QJsonValue(QString::fromLatin1(first.saveGeometry().toBase64())),
                MainWindow::geometryKey);
        }
        MainWindow again(m_store.get(), AppSettings::shared(), m_services);
        again.setMinimumSize(size);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        if (widerBy > 0)
            again.setMinimumWidth(size.width() + widerBy);
        const QSize shown = size + QSize(widerBy, 0);
        // Frame and all.
        QTRY_VERIFY(available.contains(again.frameGeometry()));
        QCOMPARE(again.size(), shown);
        // Moved in as far as it must, no farther.
        const QRect frame = again.frameGeometry();
        QVERIFY2(frame.right() == available.right() || frame.bottom() == available.bottom(),
                 qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())
                                .arg(available.width())
                                .arg(available.height())));
    }

    // A chat window saved on a larger screen (the laptop's own after a large monitor), or on a
    // screen that is gone: moved in, at its own size where this screen has room for it, made
    // smaller only as far as the screen needs. Until the user moves or resizes it here (the
    // desktop's doing), its place stays the one made on that screen, which brings it back there
    // at that size: fitting it to this screen and widening it for its content are not the user's.
    void aWindowSavedOnALargerScreen_data() {
        QTest::addColumn<QPoint>("offset"); // from this screen's free area's top left corner
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("change"); // after the window is on screen
        QTest::newRow("fits: its size kept") << QPoint(1300, 500) << QSize(520, 410) << QString();
        QTest::newRow("taller than this screen")
            << QPoint(900, 100) << QSize(560, 1000) << QString();
        QTest::newRow("larger than this screen, widened by its content")
            << QPoint(40, 20) << QSize(1300, 850) << QStringLiteral("widened");
        QTest::newRow("on a screen that is gone, widened by its content")
            << QPoint(2500, 300) << QSize(1300, 850) << QStringLiteral("widened");
        QTest::newRow("moved by the user on this screen")
            << QPoint(1300, 500) << QSize(520, 410) << QStringLiteral("moved");
        QTest::newRow("resized by the user on this screen")
            << QPoint(1300, 500) << QSize(520, 410) << QStringLiteral("resized");
    }
    void aWindowSavedOnALargerScreen() {
        QFETCH(QPoint, offset);
        QFETCH(QSize, size);
        QFETCH(QString, change);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        UserDefaults::setBoolValue(MainWindow::welcomeKey, false);
        // As a chat window on a 1920 by 1080 screen saves its place.
        const QRect there(available.topLeft() + offset, size);
        QByteArray place;
        {
            QDataStream stream(&place, QIODevice::WriteOnly);
            stream.setVersion(QDataStream::Qt_4_0);
            stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0)
                   << there.adjusted(-1, -24, 1, 1) << there << qint32(0) << quint8(0) << quint8(0)
                   << qint32(1920) << there;
        }
        const QString saved = QString::fromLatin1(place.toBase64());
        UserDefaults::setJSONValue(QJsonValue(saved), MainWindow::geometryKey);

        QRect placedHere;
        {
            MainWindow here(m_store.get(), AppSettings::shared(), m_services);
            here.setMinimumSize(0, 0);
            here.show();
            QVERIFY(QTest::qWaitForWindowExposed(&here));
            QTRY_VERIFY(available.contains(here.frameGeometry()));
            const QMargins frame = SecondaryWindow::frameMargins(&here);
            QCOMPARE(here.size(), size.boundedTo(available.marginsRemoved(frame).size()));
            // Moved in as far as it must, no farther.
            QCOMPARE(here.frameGeometry().right(), available.right());
            if (change == QLatin1String("widened")) {
                // The content asks for more than the screen gives the window, frame and all.
                here.setMinimumWidth(available.width() - frame.left() - frame.right() + 2);
                QTRY_COMPARE(here.width(), here.minimumWidth());
            } else if (!change.isEmpty()) {
                // As the desktop moves or resizes a window for the user.
                placedHere = change == QLatin1String("moved")
                                 ? QRect(available.topLeft() + QPoint(10, 20), here.size())
                                 : here.geometry().adjusted(-60, -40, 0, 0);
                here.windowHandle()->setGeometry(placedHere);
                QTRY_COMPARE(here.geometry(), placedHere);
            }
            here.close();
        }
        if (placedHere.isNull()) {
            QCOMPARE(UserDefaults::jsonValue(MainWindow::geometryKey).value_or(QJsonValue()),
                     QJsonValue(saved));
            return;
        }
        MainWindow again(m_store.get(), AppSettings::shared(), m_services);
        again.setMinimumSize(0, 0);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(again.geometry(), placedHere);
    }

    // A chat window saved maximised on a larger screen, at a size this screen has no room for,
    // comes back maximised. Unmaximised here (the title bar's double-click), its frame fits this
    // screen, title bar and all. The size made on the larger screen is what is kept, maximised
    // or not as the user left it.
    void aMaximisedWindowSavedOnALargerScreen_data() {
        QTest::addColumn<bool>("unmaximised");
        QTest::newRow("closed maximised") << false;
        QTest::newRow("unmaximised, then closed") << true;
    }
    void aMaximisedWindowSavedOnALargerScreen() {
        QFETCH(bool, unmaximised);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        UserDefaults::setBoolValue(MainWindow::welcomeKey, false);
        const QRect there(available.topLeft() + QPoint(50, 20), available.size() + QSize(250, 60));
        const QRect largerScreen(available.topLeft(), there.size() + QSize(100, 50));
        QByteArray place;
        {
            QDataStream stream(&place, QIODevice::WriteOnly);
            stream.setVersion(QDataStream::Qt_4_0);
            stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << largerScreen << there
                   << qint32(0) << quint8(1) << quint8(0) << qint32(largerScreen.width())
                   << largerScreen;
        }
        const QString saved = QString::fromLatin1(place.toBase64());
        UserDefaults::setJSONValue(QJsonValue(saved), MainWindow::geometryKey);
        {
            MainWindow here(m_store.get(), AppSettings::shared(), m_services);
            here.setMinimumSize(0, 0);
            here.show();
            QVERIFY(QTest::qWaitForWindowExposed(&here));
            QVERIFY(here.isMaximized());
            if (unmaximised) {
                // As the desktop does it: back to the place the window had before it was
                // maximised, which it was given before its frame was known.
                const QRect before = here.normalGeometry();
                here.windowHandle()->setWindowStates(Qt::WindowNoState);
                here.windowHandle()->setGeometry(before);
                QTRY_VERIFY(!here.isMaximized());
                QTRY_VERIFY(available.contains(here.frameGeometry()));
                const QMargins frame = SecondaryWindow::frameMargins(&here);
                QVERIFY(!frame.isNull());
                QCOMPARE(here.size(), available.marginsRemoved(frame).size());
            }
            here.close();
        }
        const QString kept =
            UserDefaults::jsonValue(MainWindow::geometryKey).value_or(QJsonValue()).toString();
        if (!unmaximised) {
            QCOMPARE(kept, saved);
            return;
        }
        QDataStream stream(QByteArray::fromBase64(kept.toLatin1()));
        stream.setVersion(QDataStream::Qt_4_0);
        quint32 magic = 0;
        quint16 major = 0, minor = 0;
        QRect frame, normal, geometry;
        qint32 screen = 0, screenWidth = 0;
        quint8 maximized = 1, fullScreen = 1;
        stream >> magic >> major >> minor >> frame >> normal >> screen >> maximized >> fullScreen >>
            screenWidth >> geometry;
        QCOMPARE(stream.status(), QDataStream::Ok);
        QCOMPARE(geometry, there);
        QCOMPARE(normal, there);
        QCOMPARE(maximized, quint8(0));
        QCOMPARE(fullScreen, quint8(0));
    }

    void menuTitlesAndShortcuts_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QKeySequence>("shortcut");
        // The shortcut as the menu names it, written as the settings write a combination.
        QTest::addColumn<QString>("shownShortcut");
        QTest::newRow("about") << "Tavrin"
                               << "About Tavrin" << QKeySequence() << "";
        QTest::newRow("updates") << "Tavrin"
                                 << "Check for Updates…" << QKeySequence() << "";
        QTest::newRow("settings") << "Tavrin"
                                  << "Settings…" << QKeySequence("Ctrl+,") << "Ctrl + ,";
        QTest::newRow("chat window") << "Tavrin"
                                     << "Chat Window" << QKeySequence() << "";
        QTest::newRow("quick prompt") << "Tavrin"
                                      << "Quick Prompt" << QKeySequence() << "";
        QTest::newRow("quit") << "Tavrin"
                              << "Quit Tavrin" << QKeySequence("Ctrl+Q") << "Ctrl + Q";
        QTest::newRow("help") << "Help"
                              << "Help" << QKeySequence() << "";
        QTest::newRow("temp chat") << "File"
                                   << "New Temp Chat" << QKeySequence("Ctrl+N") << "Ctrl + N";
        QTest::newRow("chat") << "File"
                              << "New Chat" << QKeySequence("Ctrl+Shift+N") << "Ctrl + Shift + N";
        QTest::newRow("window") << "File"
                                << "New Chat Window" << QKeySequence("Ctrl+Shift+Meta+N")
                                << "Ctrl + Shift + Super + N";
        QTest::newRow("close") << "File"
                               << "Close Window" << QKeySequence("Ctrl+W") << "Ctrl + W";
    }
    void menuTitlesAndShortcuts() {
        QFETCH(QString, menu);
        QFETCH(QString, title);
        QFETCH(QKeySequence, shortcut);
        QFETCH(QString, shownShortcut);
        Updater updater(Updater::configuredFeed(), "1.0.0");
        AppMenus::Actions actions;
        actions.updater = &updater;
        QMenuBar bar;
        AppMenus::populate(bar, actions);
        QAction *action = item(bar, menu, title);
        QVERIFY2(action, qPrintable(title));
        QCOMPARE(action->shortcut(), shortcut);
        // A menu shows the text after a tab in place of the shortcut's own name; without one it
        // would show Qt's name of the shortcut, which calls Super "Meta".
        const QString shownText = action->text().contains(QLatin1Char('\t'))
                                      ? action->text().section(QLatin1Char('\t'), 1)
                                      : shortcut.toString(QKeySequence::NativeText);
        QCOMPARE(shownText, shownShortcut);
    }

    void noFeedDisablesCheckForUpdates() {
        Updater updater(Updater::configuredFeed(), "1.0.0");
        updater.start();
        QMenuBar bar;
        AppMenus::Actions actions;
        actions.updater = &updater;
        AppMenus::populate(bar, actions);
        QVERIFY(!item(bar, "Tavrin", "Check for Updates…")->isEnabled());
    }

    // A disabled item ("Check for Updates…" without a feed) is drawn apart from the enabled ones
    // in either appearance: its text is nearer the menu's background.
    void disabledMenuItemsLookDisabled_data() {
        QTest::addColumn<AppSettings::ColorTheme>("theme");
        QTest::newRow("light") << AppSettings::ColorTheme::light;
        QTest::newRow("dark") << AppSettings::ColorTheme::dark;
    }
    void disabledMenuItemsLookDisabled() {
        QFETCH(AppSettings::ColorTheme, theme);
        TavrinApp::installPlatformHooks();
        const auto restore = qScopeGuard([] {
            AppSettings::shared().generalCofig().setColorTheme(AppSettings::ColorTheme::system);
            AppSettings::setAppearanceHook({});
        });
        AppSettings::shared().generalCofig().setColorTheme(theme);
        Updater updater(Updater::configuredFeed(), "1.0.0");
        updater.start();
        QMenuBar bar;
        AppMenus::Actions actions;
        actions.updater = &updater;
        AppMenus::populate(bar, actions);
        QAction *disabled = item(bar, "Tavrin", "Check for Updates…");
        QAction *enabled = item(bar, "Tavrin", "Settings…");
        QVERIFY(disabled && enabled);
        QVERIFY(!disabled->isEnabled() && enabled->isEnabled());
        QMenu *menu = bar.actions().first()->menu();
        menu->popup(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        const QImage image = menu->grab().toImage();
        menu->hide();
        // The text's colour: the pixel of the item farthest in lightness from the background,
        // taken at the item's left edge.
        const auto ink = [&](QAction *action) {
            const QRect rect = menu->actionGeometry(action);
            const int background = image.pixelColor(rect.left() + 1, rect.center().y()).lightness();
            QColor farthest = image.pixelColor(rect.topLeft());
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (qAbs(c.lightness() - background) > qAbs(farthest.lightness() - background))
                        farthest = c;
                }
            return std::pair{farthest.lightness(), background};
        };
        const auto [enabledInk, background] = ink(enabled);
        const auto [disabledInk, disabledBackground] = ink(disabled);
        QCOMPARE(disabledBackground, background);
        const QString seen = QStringLiteral("background %1, enabled %2, disabled %3")
                                 .arg(background)
                                 .arg(enabledInk)
                                 .arg(disabledInk);
        QVERIFY2(qAbs(disabledInk - background) + 60 < qAbs(enabledInk - background),
                 qPrintable(seen));
        QVERIFY2(qAbs(disabledInk - background) > 40, qPrintable(seen));
    }

    // "Help" asks the desktop's URL handler for the README beside the binary; without a README
    // there it is disabled.
    void helpOpensTheReadme_data() {
        QTest::addColumn<bool>("readme");
        QTest::newRow("README beside the binary") << true;
        QTest::newRow("no README") << false;
    }
    void helpOpensTheReadme() {
        QFETCH(bool, readme);
        QTemporaryDir binaryDir;
        if (readme) {
            QFile file(binaryDir.filePath(QStringLiteral("README.md")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("# Tavrin\n");
        }
        // A file of another name is not the documentation.
        QFile other(binaryDir.filePath(QStringLiteral("readme.txt")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        QList<QUrl> asked;
        AppMenus::Actions actions;
        actions.help = HelpDocument::find(binaryDir.path());
        actions.openURL = [&asked](const QUrl &url) {
            asked.append(url);
            return true;
        };
        QMenuBar bar;
        AppMenus::populate(bar, actions);
        QAction *help = item(bar, "Help", "Help");
        QVERIFY(help);
        QCOMPARE(help->isEnabled(), readme);
        help->trigger();
        const QList<QUrl> expected{
            QUrl::fromLocalFile(binaryDir.filePath(QStringLiteral("README.md")))};
        QCOMPARE(asked, readme ? expected : QList<QUrl>());
    }

    // When the desktop has no program for the file, a message in the window says where the help
    // is; closing it gives the keyboard back to where it was. Opened, nothing more shows.
    void helpTheDesktopCannotOpenSaysWhereItIs_data() {
        QTest::addColumn<bool>("opened");
        QTest::newRow("not opened") << false;
        QTest::newRow("opened") << true;
    }
    void helpTheDesktopCannotOpenSaysWhereItIs() {
        QFETCH(bool, opened);
        QTemporaryDir binaryDir;
        QFile file(binaryDir.filePath(QStringLiteral("README.md")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        AppMenus::Actions actions;
        actions.help = HelpDocument::find(binaryDir.path());
        actions.openURL = [opened](const QUrl &) { return opened; };
        QMainWindow window;
        AppMenus::populate(*window.menuBar(), actions);
        auto *prompt = new QLineEdit(&window);
        window.setCentralWidget(prompt);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        prompt->setFocus();

        item(*window.menuBar(), "Help", "Help")->trigger();
        auto *box = window.findChild<QMessageBox *>();
        if (opened) {
            QVERIFY(!box);
            return;
        }
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QVERIFY2(box->text().contains(file.fileName()), qPrintable(box->text()));
        QTRY_VERIFY(QApplication::activeWindow() == box);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!window.findChild<QMessageBox *>());
        // Without a window manager nothing gives the window the keyboard back by itself.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(QApplication::focusWidget(), prompt);
    }

    // Each names the window whose menu it is.
    void newChatItemsPostTheirObjects_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("temporary");
        QTest::newRow("temp") << "New Temp Chat" << true;
        QTest::newRow("stored") << "New Chat" << false;
    }
    void newChatItemsPostTheirObjects() {
        QFETCH(QString, title);
        QFETCH(bool, temporary);
        QMenuBar bar;
        AppMenus::populate(bar, AppMenus::Actions{});
        QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        item(bar, "File", title)->trigger();
        QCOMPARE(posted.count(), 1);
        QCOMPARE(posted.first().at(0).toString(), ContentView::newChatNotification);
        const QVariantMap object = posted.first().at(1).toMap();
        QCOMPARE(object.value(QStringLiteral("temporary")), QVariant(temporary));
        QCOMPARE(object.value(QStringLiteral("window")).value<QObject *>(), &bar);
    }

    // Two chat windows, each on a chat of its own and with its menus: a new chat started from
    // the keyboard in one is that window's alone. The store gains one chat at most, and the other
    // window stays on the chat it shows.
    void aNewChatIsTheBusinessOfOneWindow_data() {
        QTest::addColumn<QKeySequence>("keys");
        // Typed next, in the menu the keys opened; none for a shortcut.
        QTest::addColumn<QString>("mnemonic");
        QTest::addColumn<bool>("temporary");
        QTest::newRow("Ctrl+N") << QKeySequence("Ctrl+N") << "" << true;
        QTest::newRow("Ctrl+Shift+N") << QKeySequence("Ctrl+Shift+N") << "" << false;
        QTest::newRow("File, New Chat") << QKeySequence("Alt+F") << "n" << false;
    }
    void aNewChatIsTheBusinessOfOneWindow() {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, mnemonic);
        QFETCH(bool, temporary);
        UserDefaults::setBoolValue(MainWindow::welcomeKey, false);
        AppSettings::shared().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        const auto noKey = qScopeGuard([] {
            AppSettings::shared().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, {});
        });
        std::vector<std::unique_ptr<MainWindow>> windows;
        for (int i = 0; i < 2; ++i) {
            // A chat with a message: leaving it never clears it away as empty.
            Chat chat;
            chat.appendMessage(std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, "Hi"));
            const PersistentIdentifier id{m_store->keep(chat).result()};
            auto window =
                std::make_unique<MainWindow>(m_store.get(), AppSettings::shared(), m_services);
            AppMenus::populate(*window->menuBar(), AppMenus::Actions{});
            window->show();
            ContentViewModel &model = window->contentView()->viewModel();
            model.setSelectedChat(ChatSelection{id});
            QTRY_VERIFY(model.chat() && !model.isLoading());
            windows.push_back(std::move(window));
        }
        MainWindow &pressed = *windows[0];
        const ContentViewModel &other = windows[1]->contentView()->viewModel();
        const std::shared_ptr<Chat> otherChat = other.chat();
        const std::shared_ptr<Chat> pressedChat = pressed.contentView()->viewModel().chat();
        const qint64 chats = m_store->chatCount().result();

        pressed.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&pressed));
        QWidget *focus = QApplication::focusWidget();
        QTest::keySequence(focus ? focus : &pressed, keys);
        if (!mnemonic.isEmpty()) {
            QTRY_VERIFY(QApplication::activePopupWidget());
            QTest::keyClicks(QApplication::activePopupWidget(), mnemonic);
        }
        const ContentViewModel &model = pressed.contentView()->viewModel();
        QTRY_VERIFY(model.chat() && model.chat() != pressedChat && !model.isLoading());
        QCOMPARE(model.selectedChat()->identifier.has_value(), !temporary);
        // Read after whatever the key press asked of the store.
        m_store->drain();
        QCOMPARE(m_store->chatCount().result(), chats + (temporary ? 0 : 1));
        QCOMPARE(other.chat(), otherChat);
        QCOMPARE(windows[1]->contentView()->chatView()->chat(), otherChat);
    }

    // Ctrl+W closes the chat window it is pressed in, as the title bar's button does; another
    // chat window stays open.
    void ctrlWClosesTheWindowItIsPressedIn() {
        UserDefaults::setBoolValue(MainWindow::welcomeKey, false);
        std::vector<std::unique_ptr<MainWindow>> windows;
        for (int i = 0; i < 2; ++i) {
            auto window =
                std::make_unique<MainWindow>(m_store.get(), AppSettings::shared(), m_services);
            AppMenus::populate(*window->menuBar(), AppMenus::Actions{});
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            windows.push_back(std::move(window));
        }
        MainWindow &pressed = *windows[0];
        pressed.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&pressed));
        QWidget *focus = QApplication::focusWidget();
        QTest::keySequence(focus ? focus : &pressed, QKeySequence(Qt::CTRL | Qt::Key_W));
        QTRY_VERIFY(!pressed.isVisible());
        QVERIFY(windows[1]->isVisible());
    }

    // Without a tray (or a key grab) the main window's menu still reaches the tray's items.
    void trayItemsAreInTheAppMenuToo() {
        int shown = 0, quick = 0;
        AppMenus::Actions actions;
        actions.showChatWindow = [&shown] { ++shown; };
        actions.quickPrompt = [&quick] { ++quick; };
        QMenuBar bar;
        AppMenus::populate(bar, actions);
        QAction *chatWindow = item(bar, "Tavrin", "Chat Window");
        QAction *quickPrompt = item(bar, "Tavrin", "Quick Prompt");
        QVERIFY(chatWindow && quickPrompt);
        chatWindow->trigger();
        QCOMPARE(shown, 1);
        quickPrompt->trigger();
        QTRY_COMPARE(quick, 1);
    }

    // Each menu and each of its items has a mnemonic, none twice in one menu.
    void menusHaveMnemonics() {
        Updater updater(Updater::configuredFeed(), "1.0.0");
        AppMenus::Actions actions;
        actions.updater = &updater;
        QMenuBar bar;
        AppMenus::populate(bar, actions);
        const auto mnemonics = [](const QList<QAction *> &items) {
            QStringList keys;
            for (QAction *action : items) {
                if (action->isSeparator())
                    continue;
                const QKeySequence key = QKeySequence::mnemonic(action->text());
                if (key.isEmpty())
                    return QStringList{"none for " + action->text()};
                keys.append(key.toString());
            }
            return keys;
        };
        const QStringList top = mnemonics(bar.actions());
        QCOMPARE(QSet<QString>(top.cbegin(), top.cend()).size(), top.size());
        for (QAction *menu : bar.actions()) {
            const QStringList keys = mnemonics(menu->menu()->actions());
            QVERIFY2(!keys.join(' ').contains("none for"), qPrintable(keys.join(", ")));
            QCOMPARE(QSet<QString>(keys.cbegin(), keys.cend()).size(), keys.size());
        }
    }

    void trayMenuItems() {
        int shown = 0, quit = 0, settings = 0, quick = 0;
        AppMenus::Actions actions;
        actions.showChatWindow = [&shown] { ++shown; };
        actions.settings = [&settings] { ++settings; };
        actions.quickPrompt = [&quick] { ++quick; };
        actions.quit = [&quit] { ++quit; };
        QMenu menu;
        AppMenus::populateTray(menu, actions);
        const QList<QAction *> items = menu.actions();
        QCOMPARE(items.size(), 5);
        QCOMPARE(items[0]->text(), QStringLiteral("Settings"));
        QCOMPARE(items[1]->text(), QStringLiteral("Chat Window"));
        QCOMPARE(items[2]->text(), QStringLiteral("Quick Prompt"));
        // No combination is named until the hot key says which one it holds.
        QVERIFY(items[2]->shortcut().isEmpty());
        QVERIFY(items[3]->isSeparator());
        // Its shortcut named as every menu names one.
        QCOMPARE(items[4]->text(), QStringLiteral("Quit\tCtrl + Q"));
        QCOMPARE(items[4]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        items[0]->trigger();
        items[1]->trigger();
        items[2]->trigger();
        items[4]->trigger();
        QCOMPARE(settings, 1);
        QCOMPARE(shown, 1);
        QCOMPARE(quit, 1);
        // The quick prompt comes up on a later turn, after the menu has closed.
        QCOMPARE(quick, 0);
        QTRY_COMPARE(quick, 1);
    }
};

QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
