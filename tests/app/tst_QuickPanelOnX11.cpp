#include "app/FloatingPanel.h"
#include "app/GlobalHotKey.h"
#include "app/WindowsManager.h"
#include "core/settings/AppSettings.h"
#include "core/settings/SettingsFixture.h"
#include "support/TestMain.h"
#include "ui/quickprompt/QuickPromptView.h"
#include "ui/quickprompt/QuickPromptViewModel.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <memory>

// The quick panel under X11, where the stacking of the windows is the X server's: the chat window
// that "Keep" opens when none is open comes up over another program's window, with the keyboard.
namespace {

class SilentHotKey final : public GlobalHotKey {
public:
    Status registerShortcut(const Shortcut &) override { return Status::registered; }
    void unregister() override {}
};

// A window of another program, on a connection of its own, in front of everything when made.
class OtherProgram final {
public:
    OtherProgram()
        : m_connection(xcb_connect(nullptr, nullptr)) {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, 0, 0, 640, 480, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
    }
    ~OtherProgram() { xcb_disconnect(m_connection); }
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;

    xcb_window_t window() const { return m_window; }
    // The top-level windows from the bottom up, as the server stacks them.
    QList<xcb_window_t> stacking() const {
        QList<xcb_window_t> windows;
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        if (!tree)
            return windows;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            windows.append(children[i]);
        free(tree);
        return windows;
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
};

// The main window as far as the panel is concerned: a window titled "Chat" with a prompt.
class ChatWindow final : public QWidget {
public:
    ChatWindow() {
        setWindowTitle(QStringLiteral("Chat"));
        setAttribute(Qt::WA_DeleteOnClose);
        (new QVBoxLayout(this))->addWidget(new QLineEdit(this));
        resize(400, 300);
    }
};

} // namespace

class tst_QuickPanelOnX11 : public QObject {
    Q_OBJECT

    SettingsFixture m_fixture;

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run under xvfb-run)");
    }

    // "Keep" with no chat window open opens one for the kept chat: the panel orders the chat
    // windows back as it closes, but the one it opened goes on top, where the keyboard goes.
    void keepOpensTheChatWindowInFront() {
        const std::unique_ptr<AppSettings> settings = m_fixture.newSettings();
        QPointer<ChatWindow> opened;
        WindowsManager manager(
            *settings, std::make_unique<SilentHotKey>(),
            [](std::function<void()> close, std::function<void()> openMain) {
                return QuickPromptViewModel::create({}, {},
                                                    {std::move(close), std::move(openMain)});
            },
            [&opened] {
                if (!opened) {
                    opened = new ChatWindow;
                    opened->show();
                }
            });
        OtherProgram other;
        QTRY_VERIFY(other.stacking().contains(other.window()));
        manager.showQuickPanel();
        FloatingPanel *panel = manager.floatingPanel();
        QVERIFY(panel);
        QVERIFY(QTest::qWaitForWindowExposed(panel));

        panel->content()->viewModel()->setMakePersistant(true);
        QVERIFY(opened);
        const auto chatWindow = xcb_window_t(opened->winId());
        QVERIFY(QTest::qWaitForWindowExposed(opened));
        QTRY_VERIFY(opened->isActiveWindow());
        QTRY_VERIFY2(other.stacking().indexOf(chatWindow) >
                         other.stacking().indexOf(other.window()),
                     "the chat window is under the other program's window");
        QVERIFY(!manager.floatingPanel());
        delete opened.data();
    }
};

QTEST_MAIN(tst_QuickPanelOnX11)
#include "tst_QuickPanelOnX11.moc"
