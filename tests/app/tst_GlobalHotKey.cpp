#include "app/FloatingPanel.h"
#include "app/WindowsManager.h"
#include "app/XcbGlobalHotKey.h"
#include "core/chat/Chat.h"
#include "core/settings/AppSettings.h"
#include "core/settings/SettingsFixture.h"
#include "support/TestMain.h"
#include "ui/chat/FakeChatSending.h"
#include "ui/quickprompt/QuickPromptView.h"
#include "ui/quickprompt/QuickPromptViewModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>
// The extension's header names two fields `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

// The hot key against a real X server (the suite runs under xvfb-run): key presses made with
// xdotool open the panel through the key grab, Escape closes it, a changed shortcut holds at once
// and the old one lets go, and a combination another client holds is reported. Without an X
// server or xdotool the test skips.
namespace {

// Sets the keyboard layout as a user does with setxkbmap, and gives the app the change's events.
bool setLayout(const QString &layout) {
    const bool set =
        QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), layout}) == 0;
    QTest::qWait(300);
    return set;
}

// The US keyboard's keys a row presses, by the letter printed on them.
enum class UsKey { z, y };

// A change of the keyboard a user makes, and the key that types Z after it.
struct KeyboardStep {
    // "layout <layouts> [<option>]": setxkbmap; "group <n>": the layout typed with is locked to
    // the n-th of the setup (from 0), as a layout switcher does; "switch key": the key that the
    // setup's option made its layout switch key (ISO_Next_Group) is pressed.
    QString change;
    UsKey typesZ;
};
using KeyboardSteps = QList<KeyboardStep>;

// Sends keys to the X server as a user would; returns at once, the press arrives on its own.
void key(const QString &keys) {
    QProcess::startDetached(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

// Another client on the same display, to hold a combination.
class OtherClient {
public:
    OtherClient()
        : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~OtherClient() { xcb_disconnect(m_connection); }
    bool grab(uint32_t keysym, uint16_t modifiers) {
        const uint8_t code = keycode(keysym);
        return code != 0 && grabKeycode(code, modifiers);
    }
    bool grabKeycode(uint8_t keycode, uint16_t modifiers) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        xcb_generic_error_t *error = xcb_request_check(
            m_connection, xcb_grab_key_checked(m_connection, 1, root, modifiers, keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool ok = !error;
        std::free(error);
        return ok;
    }

    // The key code of `keysym` in the first layout of the keyboard now.
    uint8_t keycode(uint32_t keysym) {
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym);
        const uint8_t code = codes ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
        return code;
    }

    // Presses and lets go of keys by their codes, holding the earlier ones while the last goes
    // down, as a user's fingers do: the server sees physical keys, whatever the layout makes of
    // them (xdotool instead looks for a key giving a symbol and switches the layout for it).
    void pressKeycodes(const QList<uint8_t> &codes) {
        for (uint8_t code : codes)
            xcb_test_fake_input(m_connection, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                                0);
        for (auto code = codes.rbegin(); code != codes.rend(); ++code)
            xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_NONE, 0,
                                0, 0);
        roundTrip();
    }

    // Locks the layout typed with to the `group`-th of the setup (from 0).
    void lockGroup(uint8_t group) {
        std::free(xcb_xkb_use_extension_reply(m_connection,
                                              xcb_xkb_use_extension(m_connection, 1, 0), nullptr));
        xcb_xkb_latch_lock_state(m_connection, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
        roundTrip();
    }

    // Becomes the owner of a selection, as a compositing manager does of _NET_WM_CM_S<screen>.
    void ownSelection(const QByteArray &name) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, name.size(), name.constData()), nullptr);
        xcb_set_selection_owner(m_connection, window, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection),
                                            nullptr)); // a round trip: the server has it now
    }

    // Maps a window of this client's own and gives it the keyboard, as another program in front
    // has it.
    xcb_window_t showFocusedWindow() {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 200,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(m_connection, window);
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        return inputFocus() == window ? window : XCB_NONE;
    }

    void roundTrip() {
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    // The window the server sends the keys to now.
    xcb_window_t inputFocus() {
        xcb_get_input_focus_reply_t *reply =
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
        std::free(reply);
        return focus;
    }

private:
    xcb_connection_t *m_connection;
};

// When the panel's window was mapped and drawn for the first time after `since`.
class ExposeClock final : public QObject {
public:
    explicit ExposeClock(QElapsedTimer &clock)
        : m_clock(clock) {}
    qint64 exposedAt = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Expose && exposedAt < 0 &&
            static_cast<QWindow *>(watched)->isExposed())
            exposedAt = m_clock.nsecsElapsed();
        return false;
    }

private:
    QElapsedTimer &m_clock;
};

} // namespace

Q_DECLARE_METATYPE(KeyboardSteps)

class tst_GlobalHotKey : public QObject {
    Q_OBJECT

    SettingsFixture m_fixture;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<WindowsManager> m_manager;

    bool panelShown() const {
        return m_manager->floatingPanel() && m_manager->floatingPanel()->isVisible();
    }
    // Presses `keys` and answers whether the panel came up.
    bool opens(const QString &keys) {
        key(keys);
        return QTest::qWaitFor([this] { return panelShown(); }, 5000);
    }
    // Presses `keys` and answers whether the panel stayed closed; the press is given a while to
    // arrive, longer than xdotool takes on a busy machine.
    bool staysClosed(const QString &keys) {
        key(keys);
        return !QTest::qWaitFor([this] { return panelShown(); }, 1500);
    }
    void closeWithEscape() {
        QTRY_VERIFY(m_manager->floatingPanel()->isActiveWindow());
        key(QStringLiteral("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(!panelShown(), 3000);
    }

    // Ctrl+Alt with the key of code `key`, pressed as on a real keyboard.
    bool opens(OtherClient &keyboard, uint8_t key) {
        keyboard.pressKeycodes({keyboard.keycode(0xffe3), keyboard.keycode(0xffe9), key});
        return QTest::qWaitFor([this] { return panelShown(); }, 5000);
    }
    bool staysClosed(OtherClient &keyboard, uint8_t key) {
        keyboard.pressKeycodes({keyboard.keycode(0xffe3), keyboard.keycode(0xffe9), key});
        return !QTest::qWaitFor([this] { return panelShown(); }, 1500);
    }
    void closeWithEscape(OtherClient &keyboard) {
        QTRY_VERIFY(m_manager->floatingPanel()->isActiveWindow());
        keyboard.pressKeycodes({keyboard.keycode(0xff1b)});
        QTRY_VERIFY_WITH_TIMEOUT(!panelShown(), 3000);
    }
    // Makes a step's change of the keyboard (see KeyboardStep).
    void changeKeyboard(OtherClient &keyboard, const QString &change) {
        const QStringList words = change.split(QLatin1Char(' '));
        if (words.first() == QLatin1String("layout")) {
            QStringList arguments{QStringLiteral("-layout"), words.at(1), QStringLiteral("-option"),
                                  QString()};
            if (words.size() > 2)
                arguments << QStringLiteral("-option") << words.at(2);
            QCOMPARE(QProcess::execute(QStringLiteral("setxkbmap"), arguments), 0);
        } else if (words.first() == QLatin1String("group")) {
            keyboard.lockGroup(uint8_t(words.at(1).toUInt()));
        } else {
            keyboard.pressKeycodes({keyboard.keycode(0xfe08)}); // ISO_Next_Group
        }
    }
    // The one layout `us` with no options and the first combination, for the tests after. The
    // server keeps a locked group through a new keymap: a later setup of two layouts would start
    // in its second.
    void backToUs() {
        OtherClient().lockGroup(0);
        QProcess::execute(QStringLiteral("setxkbmap"),
                          {QStringLiteral("-layout"), QStringLiteral("us"),
                           QStringLiteral("-option"), QString()});
        QTest::qWait(300);
        m_settings->generalCofig().setQuickChatShortcut(QStringLiteral("cmd,shift,d"));
    }

    // Ctrl+Alt+Z taken under the setup `us,de`, in its first group; `usZ` and `usY` are the keys
    // that type Z and Y in the US layout.
    bool ctrlAltZUnderUsDe(OtherClient &keyboard, uint8_t &usZ, uint8_t &usY) {
        if (!setLayout(QStringLiteral("us")))
            return false;
        usZ = keyboard.keycode('z');
        usY = keyboard.keycode('y');
        if (!setLayout(QStringLiteral("us,de")))
            return false;
        m_settings->generalCofig().setQuickChatShortcut(QStringLiteral("cmd,option,z"));
        return m_manager->hotKeyStatus() == GlobalHotKey::Status::registered;
    }

    // The app's start: a manager that grabs the stored combination.
    void start() {
        m_manager = std::make_unique<WindowsManager>(
            *m_settings, GlobalHotKey::create(),
            [](std::function<void()> close, std::function<void()> openMain) {
                return QuickPromptViewModel::create(
                    [](std::shared_ptr<Chat> chat) {
                        return std::make_shared<FakeChatSending>(std::move(chat));
                    },
                    {}, {std::move(close), std::move(openMain)});
            },
            std::function<void()>());
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run under xvfb-run)");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("needs xdotool");
        m_settings = m_fixture.newSettings();
        m_settings->generalCofig().setQuickChatShortcut(QStringLiteral("cmd,shift,d"));
        start();
        QCOMPARE(m_manager->hotKeyStatus(), GlobalHotKey::Status::registered);
    }
    // A test that failed with the panel up would leave it to the next, whose presses then seem
    // to open it.
    void cleanup() {
        if (panelShown())
            m_manager->closeQuickPanel();
    }
    void cleanupTestCase() {
        m_manager.reset();
        m_settings.reset();
    }

    void keyPressOpensAndEscapeCloses() {
        // A plain D is no hot key.
        QVERIFY(staysClosed(QStringLiteral("d")));
        QVERIFY(opens(QStringLiteral("ctrl+shift+d")));
        closeWithEscape();
        // The same panel comes back.
        QPointer<FloatingPanel> panel = m_manager->floatingPanel();
        QVERIFY(opens(QStringLiteral("ctrl+shift+d")));
        QCOMPARE(m_manager->floatingPanel(), panel.data());
        closeWithEscape();
    }

    // NumLock and CapsLock change the modifier state the server reports; the key still works.
    void locksDoNotSwallowTheKey_data() {
        QTest::addColumn<QString>("lock");
        QTest::newRow("NumLock") << "Num_Lock";
        QTest::newRow("CapsLock") << "Caps_Lock";
    }
    void locksDoNotSwallowTheKey() {
        QFETCH(QString, lock);
        key(lock);
        QTest::qWait(200);
        const bool opened = opens(QStringLiteral("ctrl+shift+d"));
        key(lock);
        QTest::qWait(200);
        QVERIFY(opened);
        closeWithEscape();
    }

    void changedShortcutHoldsAtOnce() {
        m_settings->generalCofig().setQuickChatShortcut(QStringLiteral("cmd,option,k"));
        QCOMPARE(m_manager->hotKeyStatus(), GlobalHotKey::Status::registered);
        QVERIFY(staysClosed(QStringLiteral("ctrl+shift+d")));
        QVERIFY(opens(QStringLiteral("ctrl+alt+k")));
        closeWithEscape();
        // The same combination stored again keeps its grab.
        m_settings->generalCofig().setQuickChatShortcut(QStringLiteral("cmd,option,k"));
        QVERIFY(opens(QStringLiteral("ctrl+alt+k")));
        closeWithEscape();
        m_settings->generalCofig().setQuickChatShortcut(QStringLiteral("cmd,shift,d"));
        QVERIFY(staysClosed(QStringLiteral("ctrl+alt+k")));
        QVERIFY(opens(QStringLiteral("ctrl+shift+d")));
        closeWithEscape();
    }

    // A function key with modifiers is a hot key like any other, set in the settings and again
    // after a restart.
    void functionKeysOpenThePanel_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("keys");
        QTest::newRow("Ctrl+Shift+F2") << "cmd,shift,f2"
                                       << "ctrl+shift+F2";
        QTest::newRow("Ctrl+Shift+Super+Alt+F5") << "cmd,shift,ctrl,option,f5"
                                                 << "ctrl+shift+super+alt+F5";
    }
    void functionKeysOpenThePanel() {
        QFETCH(QString, stored);
        QFETCH(QString, keys);
        const auto restore = qScopeGuard([this] {
            m_settings->generalCofig().setQuickChatShortcut(QStringLiteral("cmd,shift,d"));
        });
        m_settings->generalCofig().setQuickChatShortcut(stored);
        QCOMPARE(m_manager->hotKeyStatus(), GlobalHotKey::Status::registered);
        QVERIFY(opens(keys));
        closeWithEscape();
        QVERIFY(staysClosed(QStringLiteral("ctrl+shift+d")));
        m_manager.reset();
        start();
        QCOMPARE(m_manager->hotKeyStatus(), GlobalHotKey::Status::registered);
        QVERIFY(opens(keys));
        closeWithEscape();
    }

    // A grab holds keys, not letters: after another layout is set, the combination is grabbed on
    // the key that now carries its letter, and one whose letter the old layout lacked starts to
    // work; the problem told of it is taken back.
    void grabFollowsTheLayout_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("underUs");
        QTest::addColumn<QString>("keysUnderDe");
        QTest::addColumn<QString>("movedKeysUnderDe");
        QTest::newRow("Ctrl+Alt+Z") << "cmd,option,z" << true << "ctrl+alt+z"
                                    << "ctrl+alt+y";
        QTest::newRow("Ctrl+Alt+Ö")
            << QStringLiteral("cmd,option,ö") << false << "ctrl+alt+odiaeresis"
            << "";
    }
    void grabFollowsTheLayout() {
        QFETCH(QString, stored);
        QFETCH(bool, underUs);
        QFETCH(QString, keysUnderDe);
        QFETCH(QString, movedKeysUnderDe);
        if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
            QSKIP("needs setxkbmap");
        const auto restore = qScopeGuard([this] {
            setLayout(QStringLiteral("us"));
            m_settings->generalCofig().setQuickChatShortcut(QStringLiteral("cmd,shift,d"));
        });
        QVERIFY(setLayout(QStringLiteral("us")));
        const auto usStatus =
            underUs ? GlobalHotKey::Status::registered : GlobalHotKey::Status::unknownKey;
        m_settings->generalCofig().setQuickChatShortcut(stored);
        QCOMPARE(m_manager->hotKeyStatus(), usStatus);
        QSignalSpy solved(m_manager.get(), &WindowsManager::hotKeyProblemSolved);

        QVERIFY(setLayout(QStringLiteral("de")));
        QTRY_COMPARE(m_manager->hotKeyStatus(), GlobalHotKey::Status::registered);
        QCOMPARE(m_manager->registeredShortcut(), Shortcut::fromStringValue(stored));
        QCOMPARE(solved.count(), underUs ? 0 : 1);
        if (!movedKeysUnderDe.isEmpty())
            QVERIFY(staysClosed(movedKeysUnderDe));
        QVERIFY(opens(keysUnderDe));
        closeWithEscape();

        // And back.
        QSignalSpy problems(m_manager.get(), &WindowsManager::hotKeyProblem);
        QVERIFY(setLayout(QStringLiteral("us")));
        QTRY_COMPARE(m_manager->hotKeyStatus(), usStatus);
        QCOMPARE(problems.count(), underUs ? 0 : 1);
        if (underUs) {
            QVERIFY(staysClosed(QStringLiteral("ctrl+alt+y")));
            QVERIFY(opens(QStringLiteral("ctrl+alt+z")));
            closeWithEscape();
        }
    }

    // In a setup of two layouts the combination is on the key that types its letter in the
    // layout typed with now, and on no other: it follows a new setup, a switch between the
    // layouts of one, and the way back to one layout. A layout without the letter keeps the key
    // of the one that has it.
    void grabFollowsTheLayoutTypedWith_data() {
        QTest::addColumn<KeyboardSteps>("steps");
        using enum UsKey;
        QTest::newRow("us, us+de, us")
            << KeyboardSteps{{"layout us", z}, {"layout us,de", z}, {"layout us", z}};
        QTest::newRow("de, us+de, de")
            << KeyboardSteps{{"layout de", y}, {"layout us,de", z}, {"layout de", y}};
        QTest::newRow("us+de's layouts locked in turn, then us") << KeyboardSteps{
            {"layout us,de", z}, {"group 1", y}, {"group 0", z}, {"group 1", y}, {"layout us", z}};
        QTest::newRow("us+de's switch key") << KeyboardSteps{
            {"layout us,de grp:caps_toggle", z}, {"switch key", y}, {"switch key", z}};
        QTest::newRow("us+ru: the Russian layout keeps the Latin Z")
            << KeyboardSteps{{"layout us,ru", z}, {"group 1", z}, {"group 0", z}};
    }
    void grabFollowsTheLayoutTypedWith() {
        QFETCH(KeyboardSteps, steps);
        if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
            QSKIP("needs setxkbmap");
        const auto restore = qScopeGuard([this] { backToUs(); });
        OtherClient keyboard;
        QVERIFY(setLayout(QStringLiteral("us")));
        const QMap<UsKey, uint8_t> usKeys{{UsKey::z, keyboard.keycode('z')},
                                          {UsKey::y, keyboard.keycode('y')}};
        const QString stored = QStringLiteral("cmd,option,z");
        m_settings->generalCofig().setQuickChatShortcut(stored);
        QCOMPARE(m_manager->hotKeyStatus(), GlobalHotKey::Status::registered);

        for (const KeyboardStep &step : steps) {
            QSignalSpy followed(m_manager->hotKey(), &GlobalHotKey::registeredAgain);
            changeKeyboard(keyboard, step.change);
            QTRY_VERIFY2(!followed.isEmpty(), qPrintable(step.change));
            QCOMPARE(m_manager->hotKeyStatus(), GlobalHotKey::Status::registered);
            QCOMPARE(m_manager->registeredShortcut(), Shortcut::fromStringValue(stored));
            const UsKey other = step.typesZ == UsKey::z ? UsKey::y : UsKey::z;
            QVERIFY2(staysClosed(keyboard, usKeys[other]), qPrintable(step.change));
            QVERIFY2(opens(keyboard, usKeys[step.typesZ]), qPrintable(step.change));
            closeWithEscape(keyboard);
        }
    }

    // A press made after a switch of layout but before the app has taken the grab again (keys
    // pressed quickly after the switch key) counts by the layout it was typed in: the key the
    // grab still holds types another letter there.
    void aPressBeforeTheGrabFollowsCountsInItsLayout() {
        if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
            QSKIP("needs setxkbmap");
        const auto restore = qScopeGuard([this] { backToUs(); });
        OtherClient keyboard;
        uint8_t usZ = 0;
        uint8_t usY = 0;
        QVERIFY(ctrlAltZUnderUsDe(keyboard, usZ, usY));

        // Both reach the server before the app handles any event.
        keyboard.lockGroup(1);
        QVERIFY(staysClosed(keyboard, usZ));
        QVERIFY(opens(keyboard, usY));
        closeWithEscape(keyboard);
    }

    // A combination the layout switched to cannot have, because another program holds its key
    // there, is said as at a start, and taken back when the switch goes back.
    void aKeyHeldElsewhereInTheLayoutSwitchedToIsSaid() {
        if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
            QSKIP("needs setxkbmap");
        const auto restore = qScopeGuard([this] { backToUs(); });
        OtherClient keyboard;
        uint8_t usZ = 0;
        uint8_t usY = 0;
        QVERIFY(ctrlAltZUnderUsDe(keyboard, usZ, usY));
        // The key that types Z in the German layout, held with the same modifiers.
        OtherClient other;
        QVERIFY(other.grabKeycode(usY, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
        QSignalSpy problems(m_manager.get(), &WindowsManager::hotKeyProblem);
        QSignalSpy solved(m_manager.get(), &WindowsManager::hotKeyProblemSolved);

        keyboard.lockGroup(1);
        QTRY_COMPARE(m_manager->hotKeyStatus(), GlobalHotKey::Status::taken);
        QCOMPARE(problems.count(), 1);
        QVERIFY(problems.first().at(0).toString().contains(QStringLiteral("another program")));
        QCOMPARE(m_manager->registeredShortcut(), std::nullopt);

        keyboard.lockGroup(0);
        QTRY_COMPARE(m_manager->hotKeyStatus(), GlobalHotKey::Status::registered);
        QCOMPARE(solved.count(), 1);
        QVERIFY(opens(keyboard, usZ));
        closeWithEscape(keyboard);
    }

    void combinationHeldElsewhereIsReported() {
        OtherClient other;
        const uint16_t ctrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
        QVERIFY(other.grab('j', ctrlShift));
        QSignalSpy problems(m_manager.get(), &WindowsManager::hotKeyProblem);
        m_settings->generalCofig().setQuickChatShortcut(QStringLiteral("cmd,shift,j"));
        QCOMPARE(m_manager->hotKeyStatus(), GlobalHotKey::Status::taken);
        QCOMPARE(problems.count(), 1);
        QVERIFY(problems.first().at(0).toString().contains(QStringLiteral("another program")));
        // Nothing of the old combination is left grabbed either.
        QVERIFY(staysClosed(QStringLiteral("ctrl+shift+d")));
        m_settings->generalCofig().setQuickChatShortcut(QStringLiteral("cmd,shift,d"));
        QCOMPARE(m_manager->hotKeyStatus(), GlobalHotKey::Status::registered);
    }

    // The panel's alert closes by the keyboard while another program's window had the keyboard
    // before the panel opened: the server sends the keys to the panel itself, at once and still a
    // while later, and the panel stays open. Left to the server, the keyboard would fall back to
    // where the closed alert came from (the desktop's root), and the panel, without it, close.
    void thePanelHasTheKeyboardOnceItsAlertCloses() {
        OtherClient other;
        const xcb_window_t front = other.showFocusedWindow();
        QVERIFY(front != XCB_NONE);
        QVERIFY(opens(QStringLiteral("ctrl+shift+d")));
        FloatingPanel *panel = m_manager->floatingPanel();
        QTRY_VERIFY(panel->isActiveWindow());
        const auto panelWindow = xcb_window_t(panel->winId());
        QTRY_COMPARE(other.inputFocus(), panelWindow);

        panel->content()->viewModel()->setErrorMessage(QStringLiteral("Rate limit reached"));
        const QPointer<QMessageBox> alert = panel->content()->errorAlert();
        QVERIFY(alert);
        QTRY_VERIFY(alert->isActiveWindow());
        QTRY_COMPARE(other.inputFocus(), xcb_window_t(alert->winId()));
        key(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(!alert || !alert->isVisible(), 3000);
        QCOMPARE(other.inputFocus(), panelWindow);
        // Past the time the panel gives the keyboard to come back before it closes.
        QTest::qWait(500);
        QVERIFY(panel->isVisible());
        QCOMPARE(other.inputFocus(), panelWindow);
        QVERIFY(panel->isActiveWindow());
        closeWithEscape();
    }

    // Rounded, see-through corners only while a compositing manager runs.
    void translucentOnlyWithACompositor() {
        QVERIFY(!FloatingPanel::compositorRunning());
        const auto panelWithCompositor = [] {
            FloatingPanel panel(new QuickPromptView(QuickPromptViewModel::create({}, {}, {})));
            return panel.testAttribute(Qt::WA_TranslucentBackground) && panel.isTranslucent();
        };
        QVERIFY(!panelWithCompositor());
        OtherClient compositor;
        compositor.ownSelection("_NET_WM_CM_S0");
        QVERIFY(FloatingPanel::compositorRunning());
        QVERIFY(panelWithCompositor());
    }

    // Not a pass/fail check: how long from the key press to the panel on screen, first (the
    // panel is made) and later (it is shown again).
    void timeFromKeyPressToPanel() {
        m_manager->closeQuickPanel();
        QTest::qWait(100);
        for (const char *round : {"first show", "shown again"}) {
            QElapsedTimer clock;
            qint64 pressedAt = -1;
            const auto pressed = connect(m_manager->hotKey(), &GlobalHotKey::pressed, this,
                                         [&] { pressedAt = clock.nsecsElapsed(); });
            ExposeClock exposed(clock);
            const auto shown =
                connect(m_manager.get(), &WindowsManager::quickPanelShown, this, [&] {
                    m_manager->floatingPanel()->windowHandle()->installEventFilter(&exposed);
                });
            clock.start();
            key(QStringLiteral("ctrl+shift+d"));
            QTRY_VERIFY_WITH_TIMEOUT(exposed.exposedAt >= 0, 3000);
            disconnect(pressed);
            disconnect(shown);
            m_manager->floatingPanel()->windowHandle()->removeEventFilter(&exposed);
            qInfo(
                "%s: xdotool started -> panel exposed %.1f ms; key event -> panel exposed %.1f ms",
                round, exposed.exposedAt / 1e6, (exposed.exposedAt - pressedAt) / 1e6);
            closeWithEscape();
        }
    }
};

int main(int argc, char *argv[]) {
    // Without a display the xcb platform cannot start; the test then skips instead of failing.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tst_GlobalHotKey test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_GlobalHotKey.moc"
