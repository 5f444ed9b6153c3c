/*
 * Checks that Ctrl+Q starts and finishes the app's quit sequence from each of the app's windows.
 * Each data row opens a fresh store and a TavrinApp with an AppLifecycle, then opens the chat
 * window with a new chat. It then opens the named window, dialog, question or panel and waits
 * until that window is active. A zero-delay timer sends Ctrl+Q once exec() runs the loop. The row
 * passes when the lifecycle reports quitting, the loop returns 0 and the store is closed.
 */
#include "app/AppLifecycle.h"
#include "app/ContentView.h"
#include "app/ContentViewModel.h"
#include "app/MainWindow.h"
#include "app/TavrinApp.h"
#include "app/UserDefaults.h"
#include "app/WindowsManager.h"
#include "core/settings/AppSettings.h"
#include "store/ChatStore.h"
#include "support/AwaitTask.h"
#include "support/TestMain.h"
#include "ui/chat/ActiveToolsDialog.h"
#include "ui/chat/SystemPromptDialog.h"
#include "ui/kit/Buttons.h"
#include "ui/settings/ChatSettingsView.h"
#include "ui/settings/ContextMemoryForm.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

// Ctrl+Q quits Tavrin from whichever of its windows has the keyboard, as it does from the chat
// window, whose menu has Quit: the chat's dialogs and sheets, the secondary windows, the quick
// panel and a question over a dialog. Offscreen, the whole app and its quit sequence.
class tst_QuitFromEveryWindow final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counts the rows run so far, so each row opens its own store file (store-1, store-2, …) and
    // never one an earlier row's quit closed.
    int m_stores = 0;

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        QVERIFY(m_dir.isValid());
        awaitTask(AppSettings::shared().loadApiKeys());
        AppSettings::shared().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-test");
    }
    void init() {
        // Clears what the previous row wrote to the defaults, then sets the welcome key false
        // again.
        UserDefaults::standard()->clear();
        UserDefaults::setBoolValue(MainWindow::welcomeKey, false);
    }

    void ctrlQQuitsFromEveryWindow_data() {
        QTest::addColumn<QString>("window");
        QTest::newRow("the chat window") << "chat";
        QTest::newRow("Chat Knowledge") << "knowledge";
        QTest::newRow("Chat Fragments") << "fragments";
        QTest::newRow("Settings") << "settings";
        QTest::newRow("About") << "about";
        QTest::newRow("System Prompt") << "system prompt";
        QTest::newRow("the System Prompt's discard question") << "discard question";
        QTest::newRow("Active Tools") << "active tools";
        QTest::newRow("Context Memory") << "memory";
        QTest::newRow("the quick panel") << "quick panel";
    }
    void ctrlQQuitsFromEveryWindow() {
        QFETCH(QString, window);
        auto chats = std::make_unique<ChatStore>();
        chats->open(m_dir.filePath(QStringLiteral("store-%1").arg(++m_stores)));
        auto app =
            std::make_unique<TavrinApp>(std::move(chats), AppSettings::shared(), ServiceLookup{});
        AppLifecycle lifecycle(*app, nullptr);
        // Declared after app and lifecycle, so it is destroyed first; it also runs when a failed
        // check returns early.
        const auto closeWindows = qScopeGuard([] {
            // The windows go before the app that owns their store.
            QList<QPointer<QWidget>> windows;
            for (QWidget *top : QApplication::topLevelWidgets())
                windows.append(top);
            // Deleting one top-level widget can delete another it owns; that pointer then reads
            // null, and deleting null does nothing.
            for (const QPointer<QWidget> &top : windows)
                delete top.data();
        });
        auto *chatWindow = qobject_cast<MainWindow *>(app->windows().open(TavrinApp::mainWindowID));
        QVERIFY(chatWindow);
        ContentViewModel &content = chatWindow->contentView()->viewModel();
        content.newChat(true);
        // The new chat and its settings view appear only after the event loop has run, hence the
        // retry.
        QTRY_VERIFY(content.chat() && chatWindow->contentView()->sidePane()->settingsView());
        auto *chatSettings =
            qobject_cast<ChatSettingsView *>(chatWindow->contentView()->sidePane()->settingsView());
        QVERIFY(chatSettings);
        QVERIFY(QTest::qWaitForWindowExposed(chatWindow));

        // The "chat" row keeps this default, so the chat window itself takes the key.
        QWidget *keyboard = chatWindow;
        if (window == u"knowledge")
            keyboard = app->windows().open(TavrinApp::knowledgeWindowID);
        else if (window == u"fragments")
            keyboard = app->windows().open(TavrinApp::fragmentsWindowID);
        else if (window == u"settings")
            keyboard = app->windows().open(TavrinApp::settingsWindowID);
        else if (window == u"about")
            keyboard = app->windows().open(TavrinApp::aboutWindowID);
        else if (window == u"quick panel") {
            app->showQuickPrompt();
            keyboard = app->windowsManager().floatingPanel();
        } else if (window == u"active tools") {
            chatSettings->findChild<QAbstractButton *>(QStringLiteral("activeToolsChange"))
                ->click();
            // findChild gives null when the dialog did not open under the settings view, and the
            // check below then fails the row.
            keyboard = chatSettings->findChild<ActiveToolsDialog *>();
        } else if (window == u"memory") {
            chatSettings->memoryButton()->click();
            keyboard = chatSettings->findChild<ContextMemoryForm *>();
        } else if (window != u"chat") {
            chatSettings->systemPromptButton()->click();
            auto *dialog = chatSettings->findChild<SystemPromptDialog *>();
            keyboard = dialog;
            if (dialog && window == u"discard question") {
                // Waits until the dialog is active, so the typed keys reach its editor.
                QVERIFY(QTest::qWaitForWindowActive(dialog));
                QTest::keyClicks(dialog->editor(), QStringLiteral("Be brief."));
                dialog->reject();
                keyboard = dialog->discardQuestion();
            }
        }
        QVERIFY(keyboard);
        keyboard->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(keyboard));

        bool quitBegun = false;
        // Runs inside the loop that exec() starts below, because the quit sequence ends that loop.
        // When Ctrl+Q begins no quit, exit(1) ends exec() at once, so the compare reports 1.
        QTimer::singleShot(0, [&] {
            QTest::keyClick(keyboard->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
            quitBegun = lifecycle.isQuitting();
            if (!quitBegun)
                QCoreApplication::exit(1);
        });
        // Not an expected time: a quit that never ends fails here rather than hang the suite.
        QTimer never;
        never.setSingleShot(true);
        connect(&never, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        // 120000 ms is two minutes, far beyond a normal quit; when it fires, exit(2) ends the
        // loop.
        never.start(120000);
        // Only the quit sequence's own exit gives 0; the two lambdas give 1 or 2.
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(quitBegun);
        // The quit closed the store the row opened.
        QVERIFY(!app->store()->isOpen());
    }
};

QTEST_MAIN(tst_QuitFromEveryWindow)
#include "tst_QuitFromEveryWindow.moc"
