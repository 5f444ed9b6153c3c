#include "support/TestMain.h"

#include "core/settings/SettingsFixture.h"
#include "tools/GPTToolsManger.h"
#include "ui/settings/APIKeysSettingsView.h"
#include "ui/settings/SettingsView.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QTabBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QWindow>

// The settings window under X11, as the X server delivers the mouse and the keys:
// - the mouse on a key's show/hide button, where a middle click pastes the selection: the button
//   does what it does with the left button and nothing else, and no mouse event on it reaches
//   the masked field around it;
// - the keys that move between the panes, pressed on the X keyboard (its key map is what
//   shortcuts see).
namespace {

using Provider = AppSettings::APIKeys::Provider;
using Group = SettingsView::Settings;

bool recorded(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

// Records the mouse, wheel, drag and menu events a widget receives.
class Received final : public QObject {
public:
    explicit Received(QObject *watched) { watched->installEventFilter(this); }
    QList<QEvent::Type> types;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (recorded(event->type()))
            types.append(event->type());
        return false;
    }
};

// Records those events for every widget made while it lives, watching each from its start, so
// ahead of the filters its own code installs: it sees what reaches the widget past them.
class ReceivedFromTheStart final : public QObject {
public:
    ReceivedFromTheStart() { qApp->installEventFilter(&m_starts); }
    ~ReceivedFromTheStart() override { qApp->removeEventFilter(&m_starts); }
    QList<QEvent::Type> types(const QObject *widget) const { return m_types.value(widget); }
    void clear() { m_types.clear(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (recorded(event->type()))
            m_types[watched].append(event->type());
        return false;
    }

private:
    class Starts final : public QObject {
    public:
        explicit Starts(ReceivedFromTheStart *owner)
            : m_owner(owner) {}

    protected:
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::ChildAdded)
                if (QObject *child = static_cast<QChildEvent *>(event)->child();
                    child->isWidgetType())
                    child->installEventFilter(m_owner);
            return false;
        }

    private:
        ReceivedFromTheStart *m_owner;
    };

    Starts m_starts{this};
    QHash<const QObject *, QList<QEvent::Type>> m_types;
};

QString typeNames(const QList<QEvent::Type> &types) {
    QStringList names;
    for (QEvent::Type type : types)
        names.append(QString::number(int(type)));
    return names.join(QLatin1Char(','));
}

} // namespace

class tst_SettingsOnX11 : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsFixture> m_fixture;
    std::unique_ptr<AppSettings> m_settings;

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run under xvfb-run)");
    }
    void init() {
        m_settings.reset();
        m_fixture = std::make_unique<SettingsFixture>();
        m_settings = m_fixture->newSettings();
    }
    void cleanup() {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        QApplication::clipboard()->clear(QClipboard::Selection);
    }

    // Each event on the button with a selection elsewhere: the key stays as typed, the field
    // sees none of it, and the left button still shows the key.
    void eventsOnTheRevealButtonLeaveTheKey_data() {
        QTest::addColumn<QString>("event");
        QTest::newRow("middle click") << "middle";
        QTest::newRow("middle double click") << "middle double";
        QTest::newRow("right click") << "right";
        QTest::newRow("text dropped") << "drop";
        QTest::newRow("wheel") << "wheel";
    }
    void eventsOnTheRevealButtonLeaveTheKey() {
        QFETCH(QString, event);
        ReceivedFromTheStart received;
        APIKeysSettingsView pane(*m_settings);
        pane.resize(480, 420);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QLineEdit *field = pane.field(Provider::google);
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("AIza-typed"));
        QCOMPARE(m_settings->apiKeys().key(Provider::google), QStringLiteral("AIza-typed"));
        QVERIFY(QApplication::clipboard()->supportsSelection());
        QApplication::clipboard()->setText(QStringLiteral("G5PRIMJUNK"), QClipboard::Selection);
        QTRY_COMPARE(QApplication::clipboard()->text(QClipboard::Selection),
                     QStringLiteral("G5PRIMJUNK"));

        auto *reveal = field->findChild<QAction *>(QStringLiteral("reveal"));
        QVERIFY(reveal);
        QWidget *button = nullptr;
        for (QObject *object : reveal->associatedObjects())
            if (auto *widget = qobject_cast<QWidget *>(object); widget && widget != field)
                button = widget;
        QVERIFY(button && button->isVisible());
        QWindow *window = pane.windowHandle();
        const QPoint at = button->mapTo(&pane, button->rect().center());
        QCOMPARE(pane.childAt(at), button);
        received.clear();
        Received onPane(&pane);

        if (event == u"middle") {
            QTest::mouseClick(window, Qt::MiddleButton, {}, at);
        } else if (event == u"middle double") {
            QTest::mouseDClick(window, Qt::MiddleButton, {}, at);
        } else if (event == u"right") {
            QTest::mouseClick(window, Qt::RightButton, {}, at);
            QCOMPARE(QApplication::activePopupWidget(), nullptr);
        } else if (event == u"drop") {
            QMimeData text;
            text.setText(QStringLiteral("G5DROPPED"));
            QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &text, Qt::LeftButton, {});
            QCoreApplication::sendEvent(window, &enter);
            QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &text, Qt::LeftButton, {});
            QCoreApplication::sendEvent(window, &move);
            QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &text, Qt::NoButton, {});
            QCoreApplication::sendEvent(window, &drop);
        } else if (event == u"wheel") {
            QWheelEvent wheel(at, button->mapToGlobal(button->rect().center()), {}, {0, -120},
                              Qt::NoButton, {}, Qt::NoScrollPhase, false);
            // As the window system delivers it: from the widget under the pointer upwards.
            QSpontaneKeyEvent::setSpontaneous(&wheel);
            QApplication::instance()->notify(window, &wheel);
            // It goes on past the field, so a pane in a scroll area still scrolls.
            QVERIFY(onPane.types.contains(QEvent::Wheel));
        }
        QCoreApplication::processEvents();
        QCOMPARE(m_settings->apiKeys().key(Provider::google), QStringLiteral("AIza-typed"));
        QVERIFY2(received.types(field).isEmpty(), qPrintable(typeNames(received.types(field))));
        QCOMPARE(field->echoMode(), QLineEdit::Password);

        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        QCOMPARE(field->echoMode(), QLineEdit::Normal);
        QCOMPARE(field->text(), QStringLiteral("AIza-typed"));
        QCOMPARE(m_settings->apiKeys().key(Provider::google), QStringLiteral("AIza-typed"));
        for (Provider other : {Provider::openAI, Provider::groq, Provider::anthropic})
            QCOMPARE(pane.field(other)->text(), QString());
    }

    // Pressed on the X keyboard, the keys of Qt's tab widgets move between the panes, wrapping
    // round at either end.
    void paneKeysFromTheXKeyboard_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("keys"); // as xdotool names them
        QTest::addColumn<int>("to");
        QTest::newRow("Ctrl+Tab") << int(Group::general) << "ctrl+Tab" << int(Group::chat);
        QTest::newRow("Ctrl+Shift+Tab")
            << int(Group::general) << "ctrl+shift+Tab" << int(Group::api);
        QTest::newRow("Ctrl+Shift+Tab wraps")
            << int(Group::api) << "ctrl+shift+Tab" << int(Group::imageGeneration);
        QTest::newRow("Ctrl+PgDown") << int(Group::chat) << "ctrl+Next" << int(Group::tools);
        QTest::newRow("Ctrl+PgUp") << int(Group::chat) << "ctrl+Prior" << int(Group::general);
    }
    void paneKeysFromTheXKeyboard() {
        QFETCH(int, from);
        QFETCH(QString, keys);
        QFETCH(int, to);
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("needs xdotool");
        GPTToolsManger tools;
        QTemporaryDir config;
        SettingsView view(Group(from), *m_settings, &tools.shared(),
                          AutostartEntry("tavrin", "/usr/bin/tavrin", config.path()));
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.tabBar()->setFocus(Qt::TabFocusReason);
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(view.selectedSettings(), std::optional<Group>(Group(to)), 10000);
        QCOMPARE(view.tabBar()->currentIndex(), SettingsView::shownGroups().indexOf(Group(to)));
    }
};

int main(int argc, char *argv[]) {
    // Without a display the xcb platform cannot start; the test then skips instead of failing.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tst_SettingsOnX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SettingsOnX11.moc"
