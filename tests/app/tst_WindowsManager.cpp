#include "app/AppMenus.h"
#include "app/FloatingPanel.h"
#include "app/GlobalHotKey.h"
#include "app/WindowsManager.h"
#include "app/XcbGlobalHotKey.h"
#include "core/chat/Chat.h"
#include "core/settings/AppSettings.h"
#include "core/settings/SettingsFixture.h"
#include "core/util/AppError.h"
#include "knowledge/DropFilesModel.h"
#include "support/TestMain.h"
#include "ui/chat/FakeChatSending.h"
#include "ui/chat/PromptBarView.h"
#include "ui/kit/Buttons.h"
#include "ui/quickprompt/QuickCompactView.h"
#include "ui/quickprompt/QuickExapndedView.h"
#include "ui/quickprompt/QuickPromptView.h"
#include "ui/quickprompt/QuickPromptViewModel.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>

// The windows manager offscreen, with a hot key that records what it is asked to register: when
// the combination is registered and reported, and the life of the panel and its conversation.
namespace {

class RecordingHotKey final : public GlobalHotKey {
public:
    Status registerShortcut(const Shortcut &shortcut) override {
        registered.append(shortcut.stringValue());
        return answer;
    }
    void unregister() override {}
    void press() { emit pressed(); }

    QStringList registered;
    Status answer = Status::registered;
};

// Where the window manager sends the keyboard when the window holding it unmaps. It often passes
// over the panel (a tool window, kept off the taskbar) for a window it focused earlier: another
// program's, or a chat window; some give the panel the keyboard for a moment first.
enum class DesktopMove { toOtherProgram, toChat, throughPanelToChat };

// A chat window with a prompt of its own, open behind the panel.
class ChatWindow final : public QWidget {
public:
    ChatWindow()
        : m_prompt(new QLineEdit(this)) {
        setWindowTitle(QStringLiteral("Chat"));
        (new QVBoxLayout(this))->addWidget(m_prompt);
        show();
        activateWindow();
    }
    QString typed() const { return m_prompt->text(); }

private:
    QLineEdit *m_prompt;
};

// The window system around a closing dialog of the panel. What the app asked for before the
// dialog's unmap is carried out first, as it came first on the connection; then, if the keyboard
// is still not in the panel, the window manager moves it as `move` says. What the app asks for
// after the unmap comes later than the keys the user types at once.
class DesktopAroundDialog final : public QObject {
public:
    DesktopAroundDialog(QWidget *dialog, QWidget *panel, QWindow *elsewhere, DesktopMove move)
        : QObject(dialog) {
        connect(dialog->windowHandle(), &QWindow::visibleChanged, this,
                [panel, elsewhere, move](bool visible) {
                    if (visible)
                        return;
                    QCoreApplication::processEvents();
                    if (QGuiApplication::focusWindow() == panel->windowHandle())
                        return;
                    if (move == DesktopMove::throughPanelToChat) {
                        panel->windowHandle()->requestActivate();
                        QCoreApplication::processEvents();
                    }
                    elsewhere->requestActivate();
                    QCoreApplication::processEvents();
                });
    }
};

// A window of another program: a bare native window, with no widget of the app in it. While it
// has the keyboard, the app has no active window and keys reach none of its widgets.
class OtherProgram final : public QWindow {
public:
    OtherProgram() {
        resize(200, 100);
        show();
    }
    bool activate() {
        requestActivate();
        return QTest::qWaitFor([this] { return QGuiApplication::focusWindow() == this; });
    }
};

// Types `word` at once, with no event handled in between: each key goes to the app's focus
// widget, or, while no window of the app has the keyboard, to another program. Answers what
// that program got.
QString typeAtOnce(const QString &word) {
    QString elsewhere;
    for (const QChar c : word) {
        QWidget *receiver = QApplication::activeWindow() ? QApplication::focusWidget() : nullptr;
        if (receiver)
            QTest::keyClick(receiver, c.toLatin1());
        else
            elsewhere += c;
    }
    return elsewhere;
}

QFileDialog *openFileDialog() {
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(window); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace

Q_DECLARE_METATYPE(DesktopMove)

class tst_WindowsManager : public QObject {
    Q_OBJECT

    SettingsFixture m_fixture;
    std::unique_ptr<AppSettings> m_settings;
    RecordingHotKey *m_hotKey = nullptr;
    int m_mainWindowOpenings = 0;
    // The coordinator of the last panel's first submit, holding its sends when asked to.
    std::shared_ptr<FakeChatSending> m_sending;
    bool m_holdSends = false;
    std::exception_ptr m_sendError;

    std::unique_ptr<WindowsManager>
    makeManager(GlobalHotKey::Status answer = GlobalHotKey::Status::registered) {
        auto hotKey = std::make_unique<RecordingHotKey>();
        hotKey->answer = answer;
        m_hotKey = hotKey.get();
        return std::make_unique<WindowsManager>(
            *m_settings, std::move(hotKey),
            [this](std::function<void()> close, std::function<void()> openMain) {
                return QuickPromptViewModel::create(
                    [this](std::shared_ptr<Chat> chat) {
                        m_sending = std::make_shared<FakeChatSending>(std::move(chat));
                        m_sending->holdSends = m_holdSends;
                        m_sending->sendError = m_sendError;
                        return m_sending;
                    },
                    {}, {std::move(close), std::move(openMain)});
            },
            [this] { ++m_mainWindowOpenings; });
    }
    // Opens the quick panel and sends a prompt the provider refuses: the panel's error alert,
    // once it holds the keyboard; none when it never does.
    QPointer<QMessageBox> showPanelAlert(WindowsManager &manager) {
        m_sendError = std::make_exception_ptr(AppError(QStringLiteral("Rate limit reached")));
        manager.showQuickPanel();
        FloatingPanel *panel = manager.floatingPanel();
        if (!QTest::qWaitForWindowActive(panel))
            return {};
        QWidget *editor = panel->content()->compactView()->promptBar()->editor();
        QTest::keyClicks(editor, QStringLiteral("q"));
        QTest::keyClick(editor, Qt::Key_Return);
        if (!QTest::qWaitFor([panel] { return panel->content()->errorAlert() != nullptr; }))
            return {};
        QPointer<QMessageBox> alert = panel->content()->errorAlert();
        if (!QTest::qWaitForWindowActive(alert) || !QTest::qWaitFor([&alert] {
                return alert && alert->isAncestorOf(QApplication::focusWidget());
            }))
            return {};
        return alert;
    }
    static std::shared_ptr<Chat> panelChat(WindowsManager &manager) {
        return manager.floatingPanel()->content()->viewModel()->chat();
    }

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }
    void init() {
        m_holdSends = false;
        m_sendError = nullptr;
        m_settings = m_fixture.newSettings();
        m_settings->generalCofig().setQuickChatShortcut(QStringLiteral("cmd,shift,d"));
    }
    void cleanup() { m_settings.reset(); }

    // Every assignment of the setting, also of the same text, registers again before the
    // setter returns, from what the settings hold.
    void registersAtStartAndOnEveryChange() {
        auto manager = makeManager();
        QCOMPARE(m_hotKey->registered, QStringList{"cmd,shift,d"});
        m_settings->generalCofig().setQuickChatShortcut(QStringLiteral(",k"));
        QCOMPARE(m_hotKey->registered, (QStringList{"cmd,shift,d", ",k"}));
        m_settings->generalCofig().setQuickChatShortcut(QStringLiteral(",k"));
        QCOMPARE(m_hotKey->registered, (QStringList{"cmd,shift,d", ",k", ",k"}));
    }

    // The tray names the combination the hot key holds: none once a registration fails, the
    // new one once it succeeds.
    void trayNamesTheRegisteredShortcut() {
        auto manager = makeManager();
        QMenu menu;
        AppMenus::populateTray(menu, AppMenus::Actions{});
        QAction *quick = menu.actions().at(2);
        const auto follow = [&] {
            AppMenus::showQuickPromptShortcut(menu, manager->registeredShortcut());
        };
        connect(manager.get(), &WindowsManager::registeredShortcutChanged, &menu, follow);
        follow();
        QCOMPARE(quick->text(), QStringLiteral("Quick Prompt\tCtrl + Shift + D"));
        m_hotKey->answer = GlobalHotKey::Status::taken;
        m_settings->generalCofig().setQuickChatShortcut(QStringLiteral("ctrl,option,k"));
        QVERIFY(!manager->registeredShortcut());
        QCOMPARE(quick->text(), QStringLiteral("Quick Prompt"));
        m_hotKey->answer = GlobalHotKey::Status::registered;
        m_settings->generalCofig().setQuickChatShortcut(QStringLiteral("ctrl,option,k"));
        QVERIFY(manager->registeredShortcut() == Shortcut::fromStringValue("ctrl,option,k"));
        QCOMPARE(quick->text(), QStringLiteral("Quick Prompt\tSuper + Alt + K"));
        QVERIFY(quick->shortcut().isEmpty());
    }

    // Without key grabs nothing is registered, so the tray names no combination.
    void trayNamesNoShortcutWithoutKeyGrabs() {
        auto manager = makeManager(GlobalHotKey::Status::unavailable);
        QVERIFY(!manager->registeredShortcut());
        QMenu menu;
        AppMenus::populateTray(menu, AppMenus::Actions{});
        AppMenus::showQuickPromptShortcut(menu, manager->registeredShortcut());
        QCOMPARE(menu.actions().at(2)->text(), QStringLiteral("Quick Prompt"));
    }

    void problemsReachTheUser_data() {
        QTest::addColumn<GlobalHotKey::Status>("answer");
        QTest::addColumn<bool>("atStart");
        QTest::addColumn<QString>("words");
        QTest::newRow("registered") << GlobalHotKey::Status::registered << false << QString();
        QTest::newRow("held by another program")
            << GlobalHotKey::Status::taken << true << "already used by another program";
        QTest::newRow("no such key") << GlobalHotKey::Status::unknownKey << true << "names no key";
        // Said at start in the log only; said to the user once they set a combination.
        QTest::newRow("no key grabs in this session")
            << GlobalHotKey::Status::unavailable << false << "from the tray menu";
    }
    void problemsReachTheUser() {
        QFETCH(GlobalHotKey::Status, answer);
        QFETCH(bool, atStart);
        QFETCH(QString, words);
        auto manager = makeManager(answer);
        QSignalSpy problems(manager.get(), &WindowsManager::hotKeyProblem);
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(problems.count(), atStart ? 1 : 0);
        m_settings->generalCofig().setQuickChatShortcut(QStringLiteral("cmd,option,k"));
        QCOMPARE(problems.count(), (atStart ? 1 : 0) + (words.isEmpty() ? 0 : 1));
        if (!words.isEmpty()) {
            const QString message = problems.last().at(0).toString();
            QVERIFY2(message.contains(words), qPrintable(message));
            QVERIFY2(message.contains(QStringLiteral("Ctrl + Alt + K")), qPrintable(message));
        }
    }

    // What the X11 grab is made of: the shortcut's modifiers as X modifier bits (Ctrl records as
    // cmd, Super as ctrl, Alt as option) and the key as a keysym, case-blind.
    void x11KeyTable_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("mask");
        QTest::addColumn<qint64>("keysym"); // -1: no key of the keyboard
        const int control = 1 << 2, shift = 1 << 0, alt = 1 << 3, super = 1 << 6;
        QTest::newRow("default") << "cmd,shift,d" << (control | shift) << qint64('d');
        QTest::newRow("no modifiers") << ",d" << 0 << qint64('d');
        QTest::newRow("upper-case key") << "shift,cmd,D" << (control | shift) << qint64('d');
        QTest::newRow("ctrl and option") << "ctrl,option,k" << (super | alt) << qint64('k');
        QTest::newRow("space") << "cmd, " << control << qint64(0x20);
        QTest::newRow("Latin-1 letter") << "cmd,\u00e9" << control << qint64(0xe9);
        QTest::newRow("other character") << "cmd,\u20ac" << control << qint64(0x010020ac);
        QTest::newRow("two characters") << "cmd,ab" << control << qint64(-1);
        // A function key records as its name.
        QTest::newRow("F1") << "cmd,shift,f1" << (control | shift) << qint64(0xffbe);
        QTest::newRow("F2") << "cmd,shift,f2" << (control | shift) << qint64(0xffbf);
        QTest::newRow("F5 with all four")
            << "cmd,shift,ctrl,option,f5" << (control | shift | super | alt) << qint64(0xffc2);
        QTest::newRow("F12, upper-case") << "cmd,F12" << control << qint64(0xffc9);
        QTest::newRow("F35") << "cmd,f35" << control << qint64(0xffe0);
        QTest::newRow("no F0") << "cmd,f0" << control << qint64(-1);
        QTest::newRow("no F36") << "cmd,f36" << control << qint64(-1);
        QTest::newRow("no F02") << "cmd,f02" << control << qint64(-1);
        QTest::newRow("letter f") << "cmd,f" << control << qint64('f');
        QTest::newRow("no key") << "" << 0 << qint64(-1);
    }
    void x11KeyTable() {
        QFETCH(QString, stored);
        QFETCH(int, mask);
        QFETCH(qint64, keysym);
        const Shortcut shortcut = Shortcut::fromStringValue(stored);
        QCOMPARE(int(XcbGlobalHotKey::modifierMask(shortcut.keyModifiers())), mask);
        const std::optional<uint32_t> sym = XcbGlobalHotKey::keysym(shortcut.key());
        QCOMPARE(sym ? qint64(*sym) : qint64(-1), keysym);
    }

    // Without key grabs (any session but X11) the panel still comes up from the tray.
    void panelWithoutKeyGrabs() {
        WindowsManager manager(*m_settings, GlobalHotKey::create(),
                               [](std::function<void()> close, std::function<void()> openMain) {
                                   return QuickPromptViewModel::create(
                                       {}, {}, {std::move(close), std::move(openMain)});
                               },
                               {});
        QCOMPARE(manager.hotKeyStatus(), GlobalHotKey::Status::unavailable);
        manager.showQuickPanel();
        QVERIFY(manager.floatingPanel());
        QVERIFY(manager.floatingPanel()->isVisible());
    }

    void panelIsAFloatingToolWindow() {
        auto manager = makeManager();
        manager->showQuickPanel();
        FloatingPanel *panel = manager->floatingPanel();
        const Qt::WindowFlags flags = panel->windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(flags & Qt::FramelessWindowHint);
        QVERIFY(flags & Qt::WindowStaysOnTopHint);
        // No compositor offscreen: square and opaque.
        QVERIFY(!panel->isTranslucent());
        QVERIFY(!panel->testAttribute(Qt::WA_TranslucentBackground));
        // Centred, hugging the compact row.
        QVERIFY(panel->width() >= QuickPromptView::minimumWidth);
        QVERIFY(panel->height() < QuickPromptView::expandedMinimumHeight);
        const QRect area = panel->screen()->availableGeometry();
        QVERIFY(qAbs(panel->geometry().center().x() - area.center().x()) <= 1);
    }

    // The hot key and the tray item both bring up the one panel; hiding keeps its conversation,
    // closing drops it.
    void panelLifetime() {
        auto manager = makeManager();
        m_hotKey->press();
        QVERIFY(!manager->floatingPanel()); // on a later turn
        QTRY_VERIFY(manager->floatingPanel() && manager->floatingPanel()->isVisible());
        QPointer<FloatingPanel> first = manager->floatingPanel();
        const auto chat = panelChat(*manager);
        manager->showQuickPanel();
        QCOMPARE(manager->floatingPanel(), first.data());

        // Escape in the prompt bar: hidden, kept.
        auto *bar = first->content()->compactView()->promptBar();
        QTest::keyClick(bar->editor(), Qt::Key_Escape);
        QVERIFY(!first->isVisible());
        m_hotKey->press();
        QTRY_VERIFY(first->isVisible());
        QCOMPARE(panelChat(*manager), chat);

        manager->closeQuickPanel();
        QVERIFY(!manager->floatingPanel());
        QTRY_VERIFY(!first);
        manager->showQuickPanel();
        QVERIFY(manager->floatingPanel());
        QVERIFY(panelChat(*manager) != chat);
        QVERIFY(manager->floatingPanel()->content()->viewModel()->compactView());
    }

    void firstSubmitExpandsThePanel() {
        auto manager = makeManager();
        manager->showQuickPanel();
        FloatingPanel *panel = manager->floatingPanel();
        QuickPromptView *view = panel->content();
        const int compactHeight = panel->height();
        QTest::keyClicks(view->compactView()->promptBar()->editor(), QStringLiteral("Hello"));
        QTest::keyClick(view->compactView()->promptBar()->editor(), Qt::Key_Return);
        QVERIFY(view->expandedView());
        QVERIFY(panel->height() >= QuickPromptView::expandedMinimumHeight);
        QVERIFY(panel->height() > compactHeight);
        const QRect area = panel->screen()->availableGeometry();
        QVERIFY(qAbs(panel->geometry().center().y() - area.center().y()) <= 1);
        QTRY_COMPARE(view->viewModel()->chat()->messages().size(), 2);
    }

    void ctrlWClosesThePanel_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Ctrl+W") << int(Qt::ControlModifier) << false << true;
        QTest::newRow("Ctrl+W after a reply") << int(Qt::ControlModifier) << true << true;
        QTest::newRow("Ctrl+Shift+W")
            << int(Qt::ControlModifier | Qt::ShiftModifier) << false << false;
        QTest::newRow("Ctrl+Alt+W") << int(Qt::ControlModifier | Qt::AltModifier) << false << false;
        QTest::newRow("plain w") << int(Qt::NoModifier) << false << false;
    }
    void ctrlWClosesThePanel() {
        QFETCH(int, modifiers);
        QFETCH(bool, expanded);
        QFETCH(bool, closes);
        auto manager = makeManager();
        manager->showQuickPanel();
        FloatingPanel *panel = manager->floatingPanel();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        QWidget *editor = panel->content()->compactView()->promptBar()->editor();
        editor->setFocus();
        if (expanded) {
            m_holdSends = true;
            QTest::keyClicks(editor, QStringLiteral("Hello"));
            QTest::keyClick(editor, Qt::Key_Return);
            QTRY_COMPARE(m_sending->held, 1);
            m_sending->release();
            QTRY_VERIFY(!panel->content()->viewModel()->isChatLoading());
            // The key goes where the keyboard focus is after the reply.
            editor = panel->content()->expandedView()->promptBar()->editor();
            QTRY_COMPARE(QApplication::focusWidget(), editor);
        }
        QTest::keyClick(editor, Qt::Key_W, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(manager->floatingPanel() == nullptr, closes);
    }

    // A desktop often moves the keyboard in two steps, from the panel to no window and then to the
    // panel's alert; the moment in between is no reason to close the panel.
    void panelStaysWhileItsAlertIsOnItsWay() {
        auto manager = makeManager();
        manager->showQuickPanel();
        FloatingPanel *panel = manager->floatingPanel();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        panel->content()->viewModel()->setErrorMessage(QStringLiteral("Rate limit reached"));
        QMessageBox *alert = panel->content()->errorAlert();
        QVERIFY(alert);
        QVERIFY(QTest::qWaitForWindowActive(alert));

        QApplication::setActiveWindow(panel);
        QVERIFY(panel->isActiveWindow());
        QApplication::setActiveWindow(nullptr);
        QTest::qWait(50);
        QVERIFY(panel->isVisible());

        alert->accept();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        QVERIFY(panel->isVisible());
    }

    // Another window taking the keyboard closes (hides) the panel; the panel's own alert does not.
    void panelClosesWhenItLosesTheKeyboard() {
        auto manager = makeManager();
        manager->showQuickPanel();
        FloatingPanel *panel = manager->floatingPanel();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        panel->content()->viewModel()->setErrorMessage(QStringLiteral("Rate limit reached"));
        QMessageBox *alert = panel->content()->errorAlert();
        QVERIFY(alert);
        QCOMPARE(alert->text(), QStringLiteral("Rate limit reached"));
        QVERIFY(QTest::qWaitForWindowActive(alert));
        QTest::qWait(20);
        QVERIFY(panel->isVisible());
        alert->accept();
        QVERIFY(!panel->content()->viewModel()->errorMessage());
        QVERIFY(QTest::qWaitForWindowActive(panel));

        // Nor does the model menu popping up over it.
        AppSettings::shared().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-test");
        QMenu *menu = panel->content()->compactView()->modelMenu();
        menu->popup(panel->geometry().center());
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTest::qWait(20);
        QVERIFY(panel->isVisible());
        menu->close();
        QTRY_VERIFY(panel->isActiveWindow());

        // The user clicks into another window, even just after the alert closed.
        QWidget other;
        other.setWindowTitle(QStringLiteral("Chat"));
        other.show();
        QTest::mouseClick(&other, Qt::LeftButton);
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTRY_VERIFY(!panel->isVisible());
        // Kept for the next showing.
        QCOMPARE(manager->floatingPanel(), panel);
    }

    // However the alert of a failed send is closed, the keyboard goes from it straight to the
    // panel's prompt, whatever window had the keyboard before the panel: a word typed at once
    // lands there, and nothing reaches another window.
    void keyboardGoesFromTheAlertToThePanel_data() {
        QTest::addColumn<int>("key"); // 0: a click on "OK"
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<DesktopMove>("move");
        const auto other = DesktopMove::toOtherProgram;
        QTest::newRow("Return") << int(Qt::Key_Return) << 0 << other;
        QTest::newRow("Space") << int(Qt::Key_Space) << 0 << other;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << other;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << other;
        QTest::newRow("click") << 0 << 0 << other;
        QTest::newRow("Return, chat window") << int(Qt::Key_Return) << 0 << DesktopMove::toChat;
        QTest::newRow("Escape, chat window") << int(Qt::Key_Escape) << 0 << DesktopMove::toChat;
        QTest::newRow("Return, through the panel")
            << int(Qt::Key_Return) << 0 << DesktopMove::throughPanelToChat;
        QTest::newRow("click, through the panel") << 0 << 0 << DesktopMove::throughPanelToChat;
    }
    void keyboardGoesFromTheAlertToThePanel() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(DesktopMove, move);
        // The window that had the keyboard before the panel opened.
        ChatWindow chat;
        QVERIFY(QTest::qWaitForWindowActive(&chat));
        OtherProgram other;
        if (move == DesktopMove::toOtherProgram)
            QVERIFY(other.activate());
        auto manager = makeManager();
        const QPointer<QMessageBox> alert = showPanelAlert(*manager);
        QVERIFY(alert);
        FloatingPanel *panel = manager->floatingPanel();
        PromptBarView *bar = panel->content()->expandedView()->promptBar();
        const QString before = bar->text();
        new DesktopAroundDialog(
            alert, panel, move == DesktopMove::toOtherProgram ? &other : chat.windowHandle(), move);

        if (key)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                            Qt::KeyboardModifiers(modifiers));
        else
            QTest::mouseClick(alert->button(QMessageBox::Ok), Qt::LeftButton);
        QVERIFY(!alert || !alert->isVisible());
        QCOMPARE(typeAtOnce(QStringLiteral("word")), QString());

        QCOMPARE(chat.typed(), QString());
        QCOMPARE(bar->text(), before + QStringLiteral("word"));
        QVERIFY(panel->isVisible());
        QVERIFY(panel->isActiveWindow());
        QVERIFY(!panel->content()->viewModel()->errorMessage());
    }

    // Keys typed while the alert closes that the window system had already sent to it, before
    // the keyboard left it, reach the prompt rather than vanish with the alert.
    void keysSentToTheClosingAlertReachThePrompt() {
        auto manager = makeManager();
        const QPointer<QMessageBox> alert = showPanelAlert(*manager);
        QVERIFY(alert);
        FloatingPanel *panel = manager->floatingPanel();
        PromptBarView *bar = panel->content()->expandedView()->promptBar();
        const QString before = bar->text();
        QPointer<QWidget> button = QApplication::focusWidget();

        QTest::keyClick(button, Qt::Key_Return);
        QVERIFY(alert && !alert->isVisible());
        QTest::keyClicks(button, QStringLiteral("wo"));
        QTest::keyClicks(alert, QStringLiteral("rd"));

        QCOMPARE(bar->text(), before + QStringLiteral("word"));
    }

    // With the keyboard back in the panel, a click into another program is the user's choice:
    // the panel lets the keyboard go and closes, however soon after the alert.
    void clickElsewhereAfterTheAlertClosesThePanel() {
        OtherProgram other;
        QVERIFY(other.activate());
        auto manager = makeManager();
        const QPointer<QMessageBox> alert = showPanelAlert(*manager);
        QVERIFY(alert);
        FloatingPanel *panel = manager->floatingPanel();
        new DesktopAroundDialog(alert, panel, &other, DesktopMove::toOtherProgram);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(panel->isActiveWindow());

        // The click reaches the other program, not the app: the app sees only the keyboard go.
        QVERIFY(other.activate());
        QTRY_VERIFY(!panel->isVisible());
        QVERIFY(!QApplication::activeWindow());
        QCOMPARE(typeAtOnce(QStringLiteral("ls")), QStringLiteral("ls"));
    }

    // A file picked (or not) with the paperclip: the keyboard goes from the picker straight to the
    // panel's prompt, not to the paperclip nor to a window the desktop chose, and no key typed
    // at once is lost or sent elsewhere.
    void keyboardGoesFromTheFilePickerToThePanel_data() {
        QTest::addColumn<bool>("chatWindow");
        QTest::addColumn<DesktopMove>("move");
        QTest::addColumn<QString>("close"); // "pick", "reject", or "Escape"
        const auto other = DesktopMove::toOtherProgram;
        QTest::newRow("picked") << false << other << "pick";
        QTest::newRow("cancelled by Escape") << false << other << "Escape";
        QTest::newRow("cancelled") << false << other << "reject";
        QTest::newRow("picked, chat window") << true << DesktopMove::toChat << "pick";
        QTest::newRow("picked, through the panel")
            << true << DesktopMove::throughPanelToChat << "pick";
        QTest::newRow("cancelled by Escape, chat window")
            << true << DesktopMove::toChat << "Escape";
    }
    void keyboardGoesFromTheFilePickerToThePanel() {
        QFETCH(bool, chatWindow);
        QFETCH(DesktopMove, move);
        QFETCH(QString, close);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("notes.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("notes\n");
        file.close();
        ChatWindow chat;
        QVERIFY(QTest::qWaitForWindowActive(&chat));
        OtherProgram other;
        if (!chatWindow)
            QVERIFY(other.activate());
        auto manager = makeManager();
        manager->showQuickPanel();
        FloatingPanel *panel = manager->floatingPanel();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        QuickCompactView *form = panel->content()->compactView();

        QTest::mouseClick(form->promptBar()->attachmentButton(), Qt::LeftButton);
        QTRY_VERIFY(openFileDialog());
        QPointer<QFileDialog> dialog = openFileDialog();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QTRY_VERIFY(dialog->isAncestorOf(QApplication::focusWidget()));
        new DesktopAroundDialog(dialog, panel, chatWindow ? chat.windowHandle() : &other, move);
        if (close == QLatin1String("pick")) {
            // Its path typed, then Return.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
        } else if (close == QLatin1String("Escape")) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else {
            dialog->reject();
        }
        QVERIFY(!dialog || !dialog->isVisible());
        QCOMPARE(typeAtOnce(QStringLiteral("word")), QString());

        QCOMPARE(chat.typed(), QString());
        QCOMPARE(form->promptBar()->text(), QStringLiteral("word"));
        QVERIFY(panel->isVisible());
        QVERIFY(panel->isActiveWindow());
        QCOMPARE(form->dropFilesModel()->attachments().size(), close == "pick" ? 1 : 0);
    }

    // Closing the panel (a second start bringing the chat window up, say) takes its alert
    // with it: no alert stays behind, floating alone and holding the keyboard.
    void closingThePanelClosesItsAlert() {
        auto manager = makeManager();
        manager->showQuickPanel();
        FloatingPanel *panel = manager->floatingPanel();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        panel->content()->viewModel()->setErrorMessage(QStringLiteral("Rate limit reached"));
        QPointer<QMessageBox> alert = panel->content()->errorAlert();
        QVERIFY(QTest::qWaitForWindowActive(alert));

        panel->resignMainWindow();
        QVERIFY(!panel->isVisible());
        QVERIFY(!alert || !alert->isVisible());
        QVERIFY(!panel->content()->viewModel()->errorMessage());
        QTest::qWait(50);
        QVERIFY(!panel->isVisible());

        // Shown again, it has no alert and takes the keyboard.
        manager->showQuickPanel();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        QVERIFY(!alert || !alert->isVisible());
    }

    // A send that outlived its panel never closes the panel shown after it.
    void oldControllerLeavesTheNewPanelAlone() {
        auto manager = makeManager();
        manager->showQuickPanel();
        const std::shared_ptr<QuickPromptViewModel> old =
            manager->floatingPanel()->content()->viewModel();
        manager->closeQuickPanel();
        manager->showQuickPanel();
        old->closeQuickPanel();
        QVERIFY(manager->floatingPanel());
    }
};

QTEST_MAIN(tst_WindowsManager)
#include "tst_WindowsManager.moc"
