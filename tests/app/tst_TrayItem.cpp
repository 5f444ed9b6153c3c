#include "app/TrayItem.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>

// The tray item against a real X server (the suite runs under xvfb-run) and a tray host of the
// test's own, started and stopped around the app: the item docks into a tray whenever one runs,
// also one that starts after the app, and closing the last window quits exactly while no tray
// runs. Without an X server the test skips.
namespace {

// A tray host as a desktop panel runs one, on a connection of its own like another program: a
// window that owns the _NET_SYSTEM_TRAY_S<screen> selection, announced to every client by a
// MANAGER message on the root window, and that takes the icons' dock requests.
class FakeTray {
public:
    FakeTray()
        : m_connection(xcb_connect(nullptr, &m_screenNumber)) {
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < m_screenNumber; ++i)
            xcb_screen_next(&screens);
        m_screen = screens.data;
        m_selection = atom("_NET_SYSTEM_TRAY_S" + QByteArray::number(m_screenNumber));
        m_manager = atom("MANAGER");
        m_opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
    }
    ~FakeTray() {
        stop();
        xcb_disconnect(m_connection);
    }

    void start() {
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_screen->root, 0, 0, 1, 1,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, 0, nullptr);
        xcb_set_selection_owner(m_connection, m_window, m_selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t announce = {};
        announce.response_type = XCB_CLIENT_MESSAGE;
        announce.format = 32;
        announce.window = m_screen->root;
        announce.type = m_manager;
        announce.data.data32[0] = XCB_CURRENT_TIME;
        announce.data.data32[1] = m_selection;
        announce.data.data32[2] = m_window;
        xcb_send_event(m_connection, 0, m_screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&announce));
        m_docked.clear();
        xcb_flush(m_connection);
    }
    // As a panel that quits or crashes: its window, and with it the selection, is gone.
    void stop() {
        if (m_window == XCB_NONE)
            return;
        xcb_destroy_window(m_connection, m_window);
        xcb_flush(m_connection);
        m_window = XCB_NONE;
        m_docked.clear();
    }

    // The icon windows that asked this tray, since it started, to dock them.
    const QList<xcb_window_t> &dockRequests() {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                constexpr uint32_t requestDock = 0;
                if (message->window == m_window && message->type == m_opcode &&
                    message->data.data32[1] == requestDock)
                    m_docked.append(message->data.data32[2]);
            }
            std::free(event);
        }
        return m_docked;
    }

private:
    xcb_atom_t atom(const QByteArray &name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, name.size(), name.constData()), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    int m_screenNumber = 0;
    xcb_connection_t *m_connection;
    xcb_screen_t *m_screen = nullptr;
    xcb_atom_t m_selection = XCB_ATOM_NONE;
    xcb_atom_t m_manager = XCB_ATOM_NONE;
    xcb_atom_t m_opcode = XCB_ATOM_NONE;
    xcb_window_t m_window = XCB_NONE;
    QList<xcb_window_t> m_docked;
};

// Notes the app's request to quit and holds it back, so the test goes on.
class QuitCatcher final : public QObject {
public:
    bool asked = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() != QEvent::Quit)
            return false;
        asked = true;
        return true;
    }
};

// Shows a window and closes it with the app's event loop running, as in use; answers whether
// the app then asked to quit.
bool closingLastWindowQuits() {
    QWidget window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("the window never showed");
    QuitCatcher catcher;
    qApp->installEventFilter(&catcher);
    QMetaObject::invokeMethod(
        &window,
        [&window] {
            window.close();
            // Queued behind the quit the close may have asked for.
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    QApplication::exec();
    qApp->removeEventFilter(&catcher);
    return catcher.asked;
}

void apply(FakeTray &tray, const QStringList &steps) {
    for (const QString &step : steps) {
        if (step == QLatin1String("start"))
            tray.start();
        else
            tray.stop();
        // Each change reaches the app before the next, as a panel's restart takes a while.
        QTest::qWait(200);
    }
}

} // namespace

class tst_TrayItem : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeTray> m_tray;

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run under xvfb-run)");
        QPixmap icon(22, 22);
        icon.fill(Qt::darkCyan);
        QApplication::setWindowIcon(icon);
    }
    void init() {
        // Each case starts on a desktop without a tray, the last case's tray seen gone.
        m_tray = std::make_unique<FakeTray>();
        QTRY_VERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    }
    void cleanup() { m_tray.reset(); }

    // The tray host started (or stopped) before the app makes its item, then after; whether the
    // item is then docked in the running tray, and whether closing the last window quits.
    void followsTheTray_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("docked");
        QTest::addColumn<bool>("quits");
        const QStringList none;
        const QStringList start{QStringLiteral("start")};
        const QStringList stop{QStringLiteral("stop")};
        QTest::newRow("no tray") << none << none << false << true;
        QTest::newRow("tray from the start") << start << none << true << false;
        QTest::newRow("tray starts later") << none << start << true << false;
        QTest::newRow("tray goes away") << start << stop << false << true;
        QTest::newRow("tray restarts") << start << (stop + start) << true << false;
        QTest::newRow("tray comes and goes") << none << (start + stop) << false << true;
    }
    void followsTheTray() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(bool, docked);
        QFETCH(bool, quits);
        apply(*m_tray, before);
        TrayItem item(std::make_unique<QMenu>());
        apply(*m_tray, after);
        if (docked)
            QTRY_VERIFY_WITH_TIMEOUT(!m_tray->dockRequests().isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(item.trayAvailable(), !quits, 5000);
        QCOMPARE(closingLastWindowQuits(), quits);
        if (docked) {
            QVERIFY(item.icon());
            QVERIFY(item.icon()->isVisible());
        }
    }
};

int main(int argc, char *argv[]) {
    // Without a display the xcb platform cannot start; the test then skips instead of failing.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tst_TrayItem test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TrayItem.moc"
