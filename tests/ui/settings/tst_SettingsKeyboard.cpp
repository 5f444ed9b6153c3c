#include "support/AppearanceSwitch.h"
#include "support/FakeEmbeddings.h"
#include "support/FocusMarkPixels.h"
#include "support/TestMain.h"

#include "app/XcbGlobalHotKey.h"
#include "core/chat/Chat.h"
#include "core/settings/SettingsFixture.h"
#include "tools/GPTToolsManger.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/FormTextField.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/SystemSymbol.h"
#include "ui/knowledge/ChatKnowledgeView.h"
#include "ui/settings/APIKeysSettingsView.h"
#include "ui/settings/ChatSettingsView.h"
#include "ui/settings/ContextMemoryForm.h"
#include "ui/settings/GeneralSettingsView.h"
#include "ui/settings/LimitText.h"
#include "ui/settings/SettingsView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSlider>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QVBoxLayout>

// The settings panes, the chat panel and the knowledge window from the keyboard: every Tab stop
// shows that it has the keyboard, the sliders move with the keys, and a numbers-only field holds
// digits whichever way text reaches it.
namespace {

using Provider = AppSettings::APIKeys::Provider;
using Option = AIService::ChatModel::Option;
using Group = SettingsView::Settings;

QString describe(const QWidget *widget) {
    return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char('"') +
           widget->objectName() + QLatin1Char('"');
}

// Whether the window looks different, around `stop`, with the keyboard on `stop` and without:
// a stop that does not is one the user cannot see.
bool showsItsMark(QWidget *stop) {
    QWidget *window = stop->window();
    const QRect around =
        QRect(stop->mapTo(window, QPoint(0, 0)), stop->size()).adjusted(-3, -3, 3, 3);
    const QImage focused = window->grab(around).toImage();
    stop->clearFocus();
    const QImage unfocused = window->grab(around).toImage();
    stop->setFocus(Qt::TabFocusReason);
    return focused != unfocused;
}

// Tabs from `start` round the window (at most `limit` stops) and names each stop that shows no
// mark.
QStringList unmarkedStops(QWidget *start, int limit = 80) {
    start->setFocus(Qt::TabFocusReason);
    QList<QWidget *> visited{start};
    QStringList unmarked;
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *stop = QApplication::focusWidget();
        if (!stop || visited.contains(stop))
            break;
        visited.append(stop);
        if (!showsItsMark(stop))
            unmarked.append(describe(stop));
    }
    return unmarked;
}

ChatConfig toolsConfig(const QString &model) {
    ChatConfig config = ChatConfig::defaultConfig();
    config.chat.model = model;
    config.tools.enabled = true;
    return config;
}

} // namespace

class tst_SettingsKeyboard : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsFixture> m_fixture;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<GPTToolsManger> m_tools;
    QTemporaryDir m_config;

    AppSettings &settings() { return *m_settings; }

    // The per-chat pane on screen for a chat of gpt-4o (temperature 0 to 2, presence penalty -2
    // to 2), its temperature at `temperature`.
    std::unique_ptr<ChatSettingsView> chatPanel(std::shared_ptr<Chat> &chat, float temperature) {
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        ChatConfig config = toolsConfig(QStringLiteral("gpt-4o"));
        config.chat.temperature = temperature;
        chat = std::make_shared<Chat>(std::nullopt, config);
        auto pane = std::make_unique<ChatSettingsView>(settings(), &m_tools->shared());
        pane->setChat(chat);
        pane->resize(420, 720);
        pane->show();
        return pane;
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        m_tools = std::make_unique<GPTToolsManger>();
    }
    void init() {
        m_settings.reset();
        m_fixture = std::make_unique<SettingsFixture>();
        m_settings = m_fixture->newSettings();
    }
    void cleanup() {
        for (QWidget *window : QApplication::topLevelWidgets())
            delete window;
    }

    void everyStopShowsItsMark_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("API Keys pane") << "api";
        QTest::newRow("General pane") << "general";
        QTest::newRow("Chat pane") << "chat";
        QTest::newRow("Tools pane") << "tools";
        QTest::newRow("Image Generation pane") << "image";
        QTest::newRow("chat panel") << "panel";
        QTest::newRow("knowledge window") << "knowledge";
        QTest::newRow("memory editor") << "memory";
    }
    void everyStopShowsItsMark() {
        QFETCH(QString, where);
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        std::unique_ptr<QWidget> window;
        QWidget *start = nullptr;
        FakeEmbeddings embeddings;
        if (where == "panel") {
            std::shared_ptr<Chat> chat;
            auto panel = chatPanel(chat, 0.5f);
            start = panel->modelPicker();
            window = std::move(panel);
        } else if (where == "memory") {
            auto *form = new ContextMemoryForm(std::make_shared<Chat>());
            window.reset(form);
            start = form->findChild<QWidget *>(QStringLiteral("plus"));
        } else if (where == "knowledge") {
            auto *view = new ChatKnowledgeView(std::make_shared<Chat>(), embeddings.lookup());
            window.reset(view);
            start = view->findChild<QWidget *>(QStringLiteral("addButton"));
            view->resize(480, 400);
        } else {
            const QMap<QString, Group> groups{{"api", Group::api},
                                              {"general", Group::general},
                                              {"chat", Group::chat},
                                              {"tools", Group::tools},
                                              {"image", Group::imageGeneration}};
            auto *view =
                new SettingsView(groups.value(where), settings(), &m_tools->shared(),
                                 AutostartEntry("tavrin", "/usr/bin/tavrin", m_config.path()));
            window.reset(view);
            start = view->tabBar();
        }
        QVERIFY(start);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        const QStringList unmarked = unmarkedStops(start);
        QVERIFY2(unmarked.isEmpty(), qPrintable(unmarked.join(", ")));
    }

    // The tab bar is a Tab stop too: its current tab, the one the arrow keys move from, takes
    // the accent ring while the bar has the keyboard, clearly apart from what was there before,
    // in either appearance, and the other tabs take none.
    void focusedTabShowsItsMark_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void focusedTabShowsItsMark() {
        QFETCH(bool, dark);
        AppearanceSwitch appearance(dark);
        appearance.switchOver();
        SettingsView view(Group::chat, settings(), &m_tools->shared(),
                          AutostartEntry("tavrin", "/usr/bin/tavrin", m_config.path()));
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTabBar *tabs = view.tabBar();
        const int current = tabs->currentIndex();
        const QRect tab = tabs->tabRect(current);
        const QColor accent = NamedColor::color(QStringLiteral("v2a1"));
        tabs->clearFocus();
        const QImage unfocused = tabs->grab().toImage();
        QVERIFY(!FocusMarkPixels::shown(unfocused, accent));
        tabs->setFocus(Qt::TabFocusReason);
        QVERIFY(tabs->hasFocus());
        const QImage focused = tabs->grab().toImage();
        QVERIFY(FocusMarkPixels::shown(focused, accent, tab));
        for (int i = 0; i < tabs->count(); ++i)
            if (i != current)
                QVERIFY2(!FocusMarkPixels::shown(focused, accent, tabs->tabRect(i)),
                         qPrintable(tabs->tabText(i)));
        // Where the ring is drawn it stands out from the tab under it as a control's edge must.
        qreal strongest = 1;
        for (int y = tab.top(); y <= tab.bottom(); ++y)
            for (int x = tab.left(); x <= tab.right(); ++x)
                if (focused.pixelColor(x, y) != unfocused.pixelColor(x, y))
                    strongest =
                        std::max(strongest, NamedColor::contrast(focused.pixelColor(x, y),
                                                                 unfocused.pixelColor(x, y)));
        QVERIFY2(strongest >= 3, qPrintable(QString::number(strongest)));
    }

    // "+" pressed from the keyboard puts the keyboard in the row it adds: what is typed next is
    // the new line, and a second Space types a blank instead of adding another row.
    void memoryRowAddedFromTheKeyboardTakesTheKeyboard_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void memoryRowAddedFromTheKeyboardTakesTheKeyboard() {
        QFETCH(int, key);
        auto chat = std::make_shared<Chat>();
        chat->setMemoryMessages({QStringLiteral("kept")});
        ContextMemoryForm form(chat);
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.plusButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(form.plusButton(), Qt::Key(key));
        QTRY_COMPARE(form.editors().size(), 2);
        QCOMPARE(QApplication::focusWidget(), form.editors().last());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("a new line"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(form.editors().size(), 2);
        QCOMPARE(form.internalItems(), (QStringList{"kept", "a new line "}));
    }

    // A row's trash button pressed from the keyboard deletes the row and its button: the
    // keyboard goes to the trash button of the row taking its place, else of the one before,
    // else to "+", never nowhere, where a Tab starts over at the sheet's first control.
    void memoryRowDeletedFromTheKeyboardLeavesTheKeyboardNearby_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("expectedRow"); // -1: "+"
        const QStringList three{"one", "two", "three"};
        QTest::newRow("a middle row by Space: the next")
            << three << 1 << int(Qt::Key_Space) << QStringList({"one", "three"}) << 1;
        QTest::newRow("the first row by Return: the next")
            << three << 0 << int(Qt::Key_Return) << QStringList({"two", "three"}) << 0;
        QTest::newRow("the last row: the one before")
            << three << 2 << int(Qt::Key_Space) << QStringList({"one", "two"}) << 1;
        QTest::newRow("the only row: plus")
            << QStringList({"one"}) << 0 << int(Qt::Key_Space) << QStringList() << -1;
    }
    void memoryRowDeletedFromTheKeyboardLeavesTheKeyboardNearby() {
        QFETCH(QStringList, lines);
        QFETCH(int, row);
        QFETCH(int, key);
        QFETCH(QStringList, left);
        QFETCH(int, expectedRow);
        auto chat = std::make_shared<Chat>();
        chat->setMemoryMessages(lines);
        ContextMemoryForm form(chat);
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        const auto trashOf = [&form](int at) -> QWidget * {
            QPlainTextEdit *editor = form.editors().value(at);
            return editor ? editor->parentWidget()->findChild<QWidget *>(QStringLiteral("trash"))
                          : nullptr;
        };
        QWidget *trash = trashOf(row);
        QVERIFY(trash);
        trash->setFocus(Qt::TabFocusReason);
        QTest::keyClick(trash, Qt::Key(key));
        QTRY_COMPARE(form.internalItems(), left);
        QWidget *expected = expectedRow < 0 ? form.plusButton() : trashOf(expectedRow);
        QCOMPARE(QApplication::focusWidget(), expected);
    }

    // Tab and Ctrl+Tab move the keyboard on, Shift+Tab and Ctrl+Shift+Tab back, from a row, its
    // trash button and "+" alike: they type nothing, so no tab is kept in the memory and sent
    // with every request, and Tab reaches the row's trash button. A tab the user stored earlier
    // is text of theirs: it stays as it was.
    void memoryTabKeysMoveTheKeyboard_data() {
        QTest::addColumn<QString>("from"); // "plus", "row" (the first), "trash" (the first row's)
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("lands"); // as `from`, or "next row"
        const Qt::KeyboardModifiers none;
        const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        const int tab = Qt::Key_Tab;
        const int backtab = Qt::Key_Backtab;
        QTest::newRow("Tab in a row") << "row" << tab << none << "trash";
        QTest::newRow("Shift+Tab in a row") << "row" << backtab << shift << "plus";
        QTest::newRow("Ctrl+Tab in a row") << "row" << tab << ctrl << "trash";
        QTest::newRow("Ctrl+Shift+Tab in a row") << "row" << backtab << (ctrl | shift) << "plus";
        QTest::newRow("Ctrl+Tab on a trash button") << "trash" << tab << ctrl << "next row";
        QTest::newRow("Ctrl+Shift+Tab on a trash button")
            << "trash" << backtab << (ctrl | shift) << "row";
        QTest::newRow("Ctrl+Tab on plus") << "plus" << tab << ctrl << "row";
    }
    void memoryTabKeysMoveTheKeyboard() {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, lands);
        const QStringList lines{"Remember:\tI like tea.", "Second memory"};
        auto chat = std::make_shared<Chat>();
        chat->setMemoryMessages(lines);
        ContextMemoryForm form(chat);
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        const auto control = [&form](const QString &name) -> QWidget * {
            const QList<QPlainTextEdit *> rows = form.editors();
            if (name == u"plus")
                return form.plusButton();
            if (name == u"next row")
                return rows.value(1);
            if (name == u"trash")
                return rows.value(0)->parentWidget()->findChild<QWidget *>(QStringLiteral("trash"));
            return rows.value(0);
        };
        QWidget *start = control(from);
        QVERIFY(start);
        start->setFocus(Qt::TabFocusReason);
        form.editors().first()->moveCursor(QTextCursor::End);
        QTest::keyClick(start, Qt::Key(key), modifiers);
        QCOMPARE(QApplication::focusWidget(), control(lands));
        QCOMPARE(form.internalItems(), lines);
        // Escape closes the sheet, which writes the rows back.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!form.isVisible());
        QCOMPARE(chat->memoryMessages(), lines);
    }

    // The keys that move the keyboard through the memory's rows bring the control they move to
    // into view, down a list longer than the sheet and back up, whichever of them is pressed.
    void memoryKeysBringTheirControlIntoView_data() {
        QTest::addColumn<bool>("ctrl");
        QTest::newRow("Tab and Shift+Tab") << false;
        QTest::newRow("Ctrl+Tab and Ctrl+Shift+Tab") << true;
    }
    void memoryKeysBringTheirControlIntoView() {
        QFETCH(bool, ctrl);
        QStringList lines;
        for (int i = 1; i <= 12; ++i)
            lines.append(QStringLiteral("line %1").arg(i));
        auto chat = std::make_shared<Chat>();
        chat->setMemoryMessages(lines);
        ContextMemoryForm form(chat);
        form.resize(400, 400);
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto *scroll = form.findChild<QScrollArea *>();
        QVERIFY(scroll);
        // The rows laid out, longer than the sheet.
        QTRY_VERIFY(scroll->widget()->height() > 2 * scroll->viewport()->height());
        const auto inView = [scroll](QWidget *control) {
            const QRect shown(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
            return scroll->viewport()->rect().contains(shown);
        };
        const Qt::KeyboardModifiers modifier = ctrl ? Qt::ControlModifier : Qt::NoModifier;
        form.editors().first()->setFocus(Qt::TabFocusReason);
        // Down to the last row's trash button, and back up to the first row.
        for (int stop = 1; stop < 2 * lines.size(); ++stop) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifier);
            QVERIFY2(inView(QApplication::focusWidget()), qPrintable(QString::number(stop)));
        }
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("trash"));
        for (int stop = 1; stop < 2 * lines.size(); ++stop) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                            modifier | Qt::ShiftModifier);
            QVERIFY2(inView(QApplication::focusWidget()), qPrintable(QString::number(stop)));
        }
        QCOMPARE(QApplication::focusWidget(), form.editors().first());
    }

    // Each key's show/hide button is the Tab stop after its field: it shows the focus mark, and
    // Space shows the key, then hides it again; Tab goes on to the next key's field.
    void keyRevealFromTheKeyboard_data() {
        QTest::addColumn<int>("provider");
        QTest::addColumn<int>("next"); // the provider of the field below, -1 for none
        const auto &providers = AppSettings::APIKeys::providers;
        for (size_t i = 0; i < providers.size(); ++i)
            QTest::newRow(qPrintable(APIKeysSettingsView::label(providers[i])))
                << int(providers[i]) << (i + 1 < providers.size() ? int(providers[i + 1]) : -1);
    }
    void keyRevealFromTheKeyboard() {
        QFETCH(int, provider);
        QFETCH(int, next);
        SettingsView view(Group::api, settings(), &m_tools->shared(),
                          AutostartEntry("tavrin", "/usr/bin/tavrin", m_config.path()));
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        auto *pane = view.findChild<APIKeysSettingsView *>();
        QVERIFY(pane);
        QLineEdit *field = pane->field(Provider(provider));
        auto *reveal = field->findChild<QAction *>(QStringLiteral("reveal"));
        QVERIFY(reveal);
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClick(field, Qt::Key_Tab);
        QWidget *button = QApplication::focusWidget();
        QVERIFY(button);
        QVERIFY2(reveal->associatedObjects().contains(button), qPrintable(describe(button)));
        const QColor accent = NamedColor::color(QStringLiteral("v2a1"));
        QVERIFY(FocusMarkPixels::shown(button->grab().toImage(), accent));
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(field->echoMode(), QLineEdit::Normal);
        QVERIFY(button->hasFocus());
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        field->setFocus(Qt::TabFocusReason);
        QVERIFY(!FocusMarkPixels::shown(button->grab().toImage(), accent));

        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Tab);
        if (next >= 0)
            QCOMPARE(QApplication::focusWidget(),
                     static_cast<QWidget *>(pane->field(Provider(next))));
    }

    // With the keyboard on a key's show/hide button, a key the button has no use for types
    // nothing: the field above keeps its key (masked, a key typed into it would go unseen), and
    // the keyboard stays on the button.
    void keysOnTheRevealButtonTypeNothing_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("letters") << QKeySequence(Qt::Key_G, Qt::Key_S, Qt::Key_K, Qt::Key_1);
        QTest::newRow("Ctrl+V") << QKeySequence(QKeySequence::Paste);
        QTest::newRow("Shift+Insert") << QKeySequence(Qt::SHIFT | Qt::Key_Insert);
        QTest::newRow("Backspace") << QKeySequence(Qt::Key_Backspace);
        QTest::newRow("Home, Delete") << QKeySequence(Qt::Key_Home, Qt::Key_Delete);
        QTest::newRow("Ctrl+A, a letter")
            << QKeySequence(QKeyCombination(Qt::CTRL | Qt::Key_A), QKeyCombination(Qt::Key_X));
    }
    void keysOnTheRevealButtonTypeNothing() {
        QFETCH(QKeySequence, keys);
        SettingsView view(Group::api, settings(), &m_tools->shared(),
                          AutostartEntry("tavrin", "/usr/bin/tavrin", m_config.path()));
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        auto *pane = view.findChild<APIKeysSettingsView *>();
        QVERIFY(pane);
        QLineEdit *field = pane->field(Provider::openAI);
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(field, QStringLiteral("sk-first"));
        QApplication::clipboard()->setText(QStringLiteral("gsk-pasted"));
        QTest::keyClick(field, Qt::Key_Tab);
        QWidget *button = QApplication::focusWidget();
        QVERIFY(button && button != field && field->isAncestorOf(button));

        QTest::keySequence(button, keys);
        QCOMPARE(field->text(), QStringLiteral("sk-first"));
        QCOMPARE(settings().apiKeys().key(Provider::openAI), QStringLiteral("sk-first"));
        QCOMPARE(QApplication::focusWidget(), button);
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        for (Provider other : {Provider::groq, Provider::google, Provider::anthropic})
            QCOMPARE(pane->field(other)->text(), QString());
    }

    // Return and Enter press the show/hide button, as they press the app's other icon buttons.
    void revealButtonTakesReturn_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    void revealButtonTakesReturn() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        SettingsView view(Group::api, settings(), &m_tools->shared(),
                          AutostartEntry("tavrin", "/usr/bin/tavrin", m_config.path()));
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QLineEdit *field = view.findChild<APIKeysSettingsView *>()->field(Provider::groq);
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClick(field, Qt::Key_Tab);
        QWidget *button = QApplication::focusWidget();
        QVERIFY(button && field->isAncestorOf(button));
        QTest::keyClick(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE(field->echoMode(), QLineEdit::Normal);
        QTest::keyClick(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE(field->echoMode(), QLineEdit::Password);
        QCOMPARE(QApplication::focusWidget(), button);
    }

    // From the show/hide button the window's shortcuts work, a key the field would keep for
    // itself included; Shift+Tab goes back to the field.
    void windowShortcutsWorkFromTheRevealButton() {
        SettingsView view(Group::api, settings(), &m_tools->shared(),
                          AutostartEntry("tavrin", "/usr/bin/tavrin", m_config.path()));
        int triggered = 0;
        auto *undo = new QAction(&view);
        undo->setShortcut(QKeySequence::Undo);
        connect(undo, &QAction::triggered, &view, [&triggered] { ++triggered; });
        view.addAction(undo);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QLineEdit *field = view.findChild<APIKeysSettingsView *>()->field(Provider::google);
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(field, QStringLiteral("AIza-key"));
        QTest::keyClick(field, Qt::Key_Tab);
        QWidget *button = QApplication::focusWidget();
        QVERIFY(button && field->isAncestorOf(button));
        QTest::keySequence(button, QKeySequence::Undo);
        QCOMPARE(triggered, 1);
        QCOMPARE(field->text(), QStringLiteral("AIza-key"));
        QTest::keyClick(button, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field));
    }

    // The keys of Qt's tab widgets move between the settings panes from anywhere in the window,
    // wrapping round at either end; the keyboard goes with the pane. A control that has a use
    // of its own for the key (the model list pages on PgUp) does not take it.
    void ctrlKeysMoveBetweenPanes_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("focus"); // "tabs", "field" (a text field), "list" (a list)
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<int>("to");
        const QKeySequence next(Qt::CTRL | Qt::Key_Tab);
        const QKeySequence back(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab);
        const QKeySequence pageDown(Qt::CTRL | Qt::Key_PageDown);
        const QKeySequence pageUp(Qt::CTRL | Qt::Key_PageUp);
        QTest::newRow("Ctrl+Tab on the tab bar")
            << int(Group::general) << "tabs" << next << int(Group::chat);
        QTest::newRow("Ctrl+Tab in a key field")
            << int(Group::api) << "field" << next << int(Group::general);
        QTest::newRow("Ctrl+Tab wraps to the first")
            << int(Group::imageGeneration) << "tabs" << next << int(Group::api);
        QTest::newRow("Ctrl+Shift+Tab on the tab bar")
            << int(Group::general) << "tabs" << back << int(Group::api);
        QTest::newRow("Ctrl+Shift+Tab wraps to the last")
            << int(Group::api) << "field" << back << int(Group::imageGeneration);
        QTest::newRow("Ctrl+PgDown in a key field")
            << int(Group::api) << "field" << pageDown << int(Group::general);
        QTest::newRow("Ctrl+PgDown wraps to the first")
            << int(Group::imageGeneration) << "tabs" << pageDown << int(Group::api);
        QTest::newRow("Ctrl+PgUp in the model list")
            << int(Group::chat) << "list" << pageUp << int(Group::general);
        QTest::newRow("Ctrl+PgDown in the model list")
            << int(Group::chat) << "list" << pageDown << int(Group::tools);
        QTest::newRow("Ctrl+PgUp wraps to the last")
            << int(Group::api) << "tabs" << pageUp << int(Group::imageGeneration);
    }
    void ctrlKeysMoveBetweenPanes() {
        QFETCH(int, from);
        QFETCH(QString, focus);
        QFETCH(QKeySequence, keys);
        QFETCH(int, to);
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        SettingsView view(Group(from), settings(), &m_tools->shared(),
                          AutostartEntry("tavrin", "/usr/bin/tavrin", m_config.path()));
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QWidget *start = view.tabBar();
        std::unique_ptr<QSignalSpy> listChanges;
        if (focus == u"field") {
            start = view.pane()->findChild<QLineEdit *>();
        } else if (focus == u"list") {
            auto *list = view.pane()->findChild<QComboBox *>();
            QVERIFY(list && list->isVisible() && list->count() > 2);
            list->setCurrentIndex(1);
            listChanges = std::make_unique<QSignalSpy>(list, &QComboBox::currentIndexChanged);
            start = list;
        }
        QVERIFY(start);
        start->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), start);

        QTest::keySequence(start, keys);
        QCOMPARE(view.selectedSettings(), std::optional<Group>(Group(to)));
        QCOMPARE(view.tabBar()->currentIndex(), SettingsView::shownGroups().indexOf(Group(to)));
        QCOMPARE(view.navigationTitle(),
                 QStringLiteral("Settings - ") + SettingsView::label(Group(to)));
        if (listChanges)
            QCOMPARE(listChanges->size(), 0);
        QWidget *now = QApplication::focusWidget();
        QVERIFY(now);
        if (focus == u"tabs")
            QCOMPARE(now, static_cast<QWidget *>(view.tabBar()));
        else
            QVERIFY2(view.pane()->isAncestorOf(now), qPrintable(describe(now)));
    }

    // Right after the window opens the keyboard is on the tab bar, unmarked until it is used: a
    // pane key is that use, so the control holding the keyboard shows its mark after it.
    void paneKeysShowWhereTheKeyboardIs_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("Ctrl+Tab") << QKeySequence(Qt::CTRL | Qt::Key_Tab);
        QTest::newRow("Ctrl+Shift+Tab") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab);
        QTest::newRow("Ctrl+PgDown") << QKeySequence(Qt::CTRL | Qt::Key_PageDown);
        QTest::newRow("Ctrl+PgUp") << QKeySequence(Qt::CTRL | Qt::Key_PageUp);
    }
    void paneKeysShowWhereTheKeyboardIs() {
        QFETCH(QKeySequence, keys);
        SettingsView view(Group::general, settings(), &m_tools->shared(),
                          AutostartEntry("tavrin", "/usr/bin/tavrin", m_config.path()));
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QWidget *before = QApplication::focusWidget();
        QVERIFY(before);
        QTest::keySequence(before, keys);
        QVERIFY(view.selectedSettings() != std::optional<Group>(Group::general));
        QWidget *now = QApplication::focusWidget();
        QVERIFY(now);
        QVERIFY2(showsItsMark(now), qPrintable(describe(now)));
    }

    // The button's symbol shows what it does, as its tooltip says: an eye while the key is
    // masked, an eye struck through while it shows.
    void revealSymbolFollowsTheKey() {
        APIKeysSettingsView pane(settings());
        pane.show();
        QLineEdit *field = pane.field(Provider::anthropic);
        auto *reveal = field->findChild<QAction *>(QStringLiteral("reveal"));
        QVERIFY(reveal);
        const QColor colour = field->palette().color(QPalette::Text);
        const auto drawn = [reveal] { return reveal->icon().pixmap(16).toImage(); };
        const auto symbol = [colour](const char *name) {
            return SystemSymbol::pixmap(QLatin1String(name), 16, colour).toImage();
        };
        QVERIFY(symbol("eye.fill") != symbol("eye.slash.fill"));
        QCOMPARE(drawn(), symbol("eye.fill"));
        QCOMPARE(reveal->toolTip(), QStringLiteral("Show the key"));
        reveal->trigger();
        QCOMPARE(field->echoMode(), QLineEdit::Normal);
        QCOMPARE(drawn(), symbol("eye.slash.fill"));
        QCOMPARE(reveal->toolTip(), QStringLiteral("Hide the key"));
        reveal->trigger();
        QCOMPARE(drawn(), symbol("eye.fill"));
        QCOMPARE(reveal->toolTip(), QStringLiteral("Show the key"));
    }

    // The keys move a slider by its step, one at a time with the arrows, four with the Page keys,
    // to its ends with Home and End; the position the chat keeps is the one the slider shows.
    void sliderKeysMoveByItsStep_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<float>("position");
        QTest::newRow("Right") << int(Qt::Key_Right) << 0.525f;
        QTest::newRow("Up") << int(Qt::Key_Up) << 0.525f;
        QTest::newRow("Left") << int(Qt::Key_Left) << 0.475f;
        QTest::newRow("Down") << int(Qt::Key_Down) << 0.475f;
        QTest::newRow("Page Up") << int(Qt::Key_PageUp) << 0.6f;
        QTest::newRow("Page Down") << int(Qt::Key_PageDown) << 0.4f;
        QTest::newRow("Home") << int(Qt::Key_Home) << 0.0f;
        QTest::newRow("End") << int(Qt::Key_End) << 1.0f;
    }
    void sliderKeysMoveByItsStep() {
        QFETCH(int, key);
        QFETCH(float, position);
        std::shared_ptr<Chat> chat;
        auto pane = chatPanel(chat, 0.5f);
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
        QSlider *slider = pane->slider(Option::temperature);
        slider->setFocus(Qt::TabFocusReason);
        QTest::keyClick(slider, Qt::Key(key));
        QTest::keyClick(slider, Qt::Key(key));
        QTest::keyClick(slider, Qt::Key(key)); // three presses: none snaps back
        const float moved = std::clamp(0.5f + 3 * (position - 0.5f), 0.0f, 1.0f);
        const float expected = (key == Qt::Key_Home || key == Qt::Key_End) ? position : moved;
        const std::optional<float> stored = pane->paneModel().editor().chatTemperature();
        QVERIFY(stored);
        QVERIFY2(qAbs(*stored - expected) < 1e-5, qPrintable(QString::number(*stored)));
        QCOMPARE(slider->value(), int(std::lround(expected * 1000)));
        QCOMPARE(pane->sliderLabel(Option::temperature)->text(),
                 QStringLiteral("Temperature (%1)").arg(double(expected * 2), 0, 'f', 2));
    }

    // While a slider has the keyboard, the app's focus ring runs round it in the accent colour.
    void sliderShowsTheFocusMark() {
        std::shared_ptr<Chat> chat;
        auto pane = chatPanel(chat, 0.5f);
        pane->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(pane.get()));
        QSlider *slider = pane->slider(Option::temperature);
        // On the top edge, a quarter in: above the track, left of the knob.
        const auto edge = [slider] {
            const QImage image = slider->grab().toImage();
            return image.pixelColor(image.width() / 4, 1);
        };
        pane->maxOutputField()->lineEdit()->setFocus(Qt::TabFocusReason);
        const QColor unfocused = edge();
        slider->setFocus(Qt::TabFocusReason);
        QVERIFY(slider->hasFocus());
        const QColor focused = edge();
        const QColor accent = NamedColor::color(QStringLiteral("v2a1"));
        QVERIFY2(qAbs(focused.hue() - accent.hue()) < 20 && focused.saturation() > 80,
                 qPrintable(focused.name() + " (accent " + accent.name() + ")"));
        QVERIFY2(qAbs(unfocused.hue() - accent.hue()) >= 20 || unfocused.saturation() < 40,
                 qPrintable(unfocused.name()));
    }

    // A live switch of appearance repaints the sliders' knobs in the new one.
    void sliderKnobFollowsTheAppearance_data() {
        QTest::addColumn<bool>("toDark");
        QTest::newRow("dark to light") << false;
        QTest::newRow("light to dark") << true;
    }
    void sliderKnobFollowsTheAppearance() {
        QFETCH(bool, toDark);
        const AppearanceSwitch appearance(toDark);
        std::shared_ptr<Chat> chat;
        auto pane = chatPanel(chat, 0.0f); // the knob at the left end
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
        QSlider *slider = pane->slider(Option::temperature);
        // Inside the round knob, above the track that runs through its middle.
        const auto knob = [slider] {
            const QImage image = slider->grab().toImage();
            return image.pixelColor(8, image.height() / 2 - 5);
        };
        const auto near = [](const QColor &a, const QColor &b) {
            return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) +
                       qAbs(a.blue() - b.blue()) <
                   24;
        };
        const NamedColor::Appearance after =
            toDark ? NamedColor::Appearance::dark : NamedColor::Appearance::light;
        const NamedColor::Appearance before =
            toDark ? NamedColor::Appearance::light : NamedColor::Appearance::dark;
        const QColor then = NamedColor::color(QStringLiteral("Background 1"), before);
        const QColor now = NamedColor::color(QStringLiteral("Background 1"), after);
        QVERIFY2(near(knob(), then), qPrintable(knob().name()));
        appearance.switchOver();
        QTRY_VERIFY2(near(knob(), now), qPrintable(knob().name() + " (want " + now.name() + ")"));
    }

    // Typed keys reach a numbers-only field as digits alone; text that arrives another way goes
    // in as written, where the cursor is: picking digits out of it would make a number nobody
    // wrote ("8k" would be the limit 8).
    void numbersOnlyFieldTakesOtherTextAsWritten_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("start"); // the field's text first
        QTest::addColumn<int>("at");        // the cursor's place in it
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("held");
        const QString eighteen = "123456789012345678";
        const QStringList ways{"Ctrl+V", "menu", "drop", "input method", "insert"};
        for (const QString &way : ways) {
            const QByteArray name = way.toUtf8();
            QTest::newRow(name + ", k") << way << "" << 0 << "8k"
                                        << "8k";
            QTest::newRow(name + ", sign and space") << way << "" << 0 << "-4 096"
                                                     << "-4 096";
            QTest::newRow(name + ", thousands amid digits") << way << "4000" << 2 << "8,0"
                                                            << "408,000";
        }
        QTest::newRow("Ctrl+V, twenty-five digits")
            << "Ctrl+V"
            << "" << 0 << QString(25, QLatin1Char('9')) << QString(25, QLatin1Char('9'));
        QTest::newRow("typed, k") << "typed"
                                  << "" << 0 << "8k"
                                  << "8";
        QTest::newRow("typed, sign and space") << "typed"
                                               << "" << 0 << "-4 096"
                                               << "4096";
        QTest::newRow("typed, a digit before eighteen") << "typed" << eighteen << 0 << "9"
                                                        << "9" + eighteen;
        // Keys of other layouts type digits of other kinds, and they are no digits of a limit.
        QTest::newRow("typed, superscript two") << "typed text"
                                                << "" << 0 << QStringLiteral("4\u00B22") << "42";
        QTest::newRow("typed, a half") << "typed text"
                                       << "" << 0 << QStringLiteral("\u00BD") << "";
        QTest::newRow("typed, Arabic-Indic four") << "typed text"
                                                  << "" << 0 << QStringLiteral("\u0664") << "";
        QTest::newRow("typed, fullwidth eight") << "typed text"
                                                << "" << 0 << QStringLiteral("\uFF18") << "";
        QTest::newRow("typed, Devanagari seven") << "typed text"
                                                 << "" << 0 << QStringLiteral("\u096D") << "";
    }
    void numbersOnlyFieldTakesOtherTextAsWritten() {
        QFETCH(QString, way);
        QFETCH(QString, start);
        QFETCH(int, at);
        QFETCH(QString, text);
        QFETCH(QString, held);
        FormTextField field(QStringLiteral("Limit"), start, QString(), true);
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field));
        QLineEdit *edit = field.lineEdit();
        edit->setFocus();
        edit->setCursorPosition(at);
        if (way == "Ctrl+V" || way == "menu")
            QApplication::clipboard()->setText(text);
        if (way == "Ctrl+V") {
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        } else if (way == "typed") {
            QTest::keyClicks(edit, text);
        } else if (way == "typed text") {
            // Key events that carry only their character, as keys of another layout do.
            for (const QChar c : std::as_const(text)) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(edit, &press);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(edit, &release);
            }
        } else if (way == "menu") {
            std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
            QAction *paste = nullptr;
            for (QAction *action : menu->actions())
                if (action->text().remove(QLatin1Char('&')).startsWith(QStringLiteral("Paste")))
                    paste = action;
            QVERIFY(paste && paste->isEnabled());
            paste->trigger();
        } else if (way == "drop") {
            QMimeData data;
            data.setText(text);
            // Dropped where the text would go in at the cursor's place.
            QPoint point(-1, edit->height() / 2);
            for (int x = 0; x < edit->width() && point.x() < 0; ++x)
                if (edit->cursorPositionAt(QPoint(x, point.y())) == at)
                    point.setX(x);
            QVERIFY(point.x() >= 0);
            QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(edit, &enter);
            QDropEvent drop(QPointF(point), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(edit, &drop);
        } else if (way == "input method") {
            QInputMethodEvent commit;
            commit.setCommitString(text);
            QApplication::sendEvent(edit, &commit);
        } else {
            edit->insert(text);
        }
        QCOMPARE(field.text(), held);
    }

    // Ctrl+Shift+F2 and Ctrl+Shift+Super+Alt+F5 pressed in the shortcut field are stored, named
    // in the field, read back as the same combination after a restart and name a key the X11
    // grab can hold.
    void functionKeyShortcutComesBack_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Ctrl+Shift+F2")
            << int(Qt::ControlModifier | Qt::ShiftModifier) << int(Qt::Key_F2) << "cmd,shift,f2"
            << "Ctrl + Shift + F2";
        QTest::newRow("Ctrl+Shift+Super+Alt+F5")
            << int(Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier | Qt::AltModifier)
            << int(Qt::Key_F5) << "cmd,shift,ctrl,option,f5"
            << "Ctrl + Shift + Super + Alt + F5";
        QTest::newRow("Ctrl+F12") << int(Qt::ControlModifier) << int(Qt::Key_F12) << "cmd,f12"
                                  << "Ctrl + F12";
    }
    void functionKeyShortcutComesBack() {
        QFETCH(int, modifiers);
        QFETCH(int, key);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        const AutostartEntry entry("tavrin", "/usr/bin/tavrin", m_config.path());
        {
            GeneralSettingsView pane(settings(), entry);
            pane.show();
            QVERIFY(QTest::qWaitForWindowExposed(&pane));
            QTest::keyClick(pane.shortcutField()->lineEdit(), Qt::Key(key),
                            Qt::KeyboardModifiers(modifiers));
            QCOMPARE(pane.shortcutField()->text(), shown);
            QVERIFY(pane.shortcutMessage()->isHidden());
        }
        QCOMPARE(settings().generalCofig().quickChatShortcut(), stored);
        // Started again: a new settings object over the same file.
        m_settings = m_fixture->newSettings();
        GeneralSettingsView again(settings(), entry);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(again.shortcutField()->text(), shown);
        const Shortcut shortcut =
            Shortcut::fromStringValue(settings().generalCofig().quickChatShortcut());
        QCOMPARE(shortcut.stringValue(), stored);
        QVERIFY(XcbGlobalHotKey::keysym(shortcut.key()));
    }

    // A combination pressed in the shortcut field is the field's, before any shortcut of its
    // window on the same keys (Ctrl+Q quits from every window, Ctrl+PgDown moves between panes):
    // it is stored and named, and the window's shortcut does not run.
    void shortcutFieldTakesKeysBeforeTheWindow_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Ctrl+Q") << int(Qt::Key_Q) << "cmd,q"
                                << "Ctrl + Q";
        QTest::newRow("Ctrl+PgDown") << int(Qt::Key_PageDown) << "cmd,pgdown"
                                     << "Ctrl + PGDOWN";
    }
    void shortcutFieldTakesKeysBeforeTheWindow() {
        QFETCH(int, key);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        GeneralSettingsView pane(settings(),
                                 AutostartEntry("tavrin", "/usr/bin/tavrin", m_config.path()));
        int triggered = 0;
        auto *windowKey = new QAction(&pane);
        windowKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(key)));
        connect(windowKey, &QAction::triggered, &pane, [&triggered] { ++triggered; });
        pane.addAction(windowKey);
        pane.show();
        pane.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&pane));
        QLineEdit *field = pane.shortcutField()->lineEdit();
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClick(pane.windowHandle(), Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(triggered, 0);
        QCOMPARE(pane.shortcutField()->text(), shown);
        QCOMPARE(settings().generalCofig().quickChatShortcut(), stored);
    }

    // A limit pasted over a limit field's text is stored as the text reads: an optional sign and
    // the digits 0 to 9, nothing else, within 64 bits; any other text is 0, the model's own limit.
    // The field keeps the text pasted.
    void pastedLimitIsStoredAsItReads_data() {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<qint64>("stored");
        const QList<std::pair<const char *, std::pair<QString, qint64>>> rows{
            {"digits", {"8000", 8000}},
            {"plus", {"+8000", 8000}},
            {"minus", {"-1", -1}},
            {"leading zeros", {"007", 7}},
            {"empty", {"", 0}},
            {"leading space", {" 8000", 0}},
            {"trailing space", {"8000 ", 0}},
            {"k", {"8k", 0}},
            {"decimal", {"8000.5", 0}},
            {"thousands", {"8,000", 0}},
            {"letter after digits", {"12a", 0}},
            {"sign and space", {"-4 096", 0}},
            {"twenty digits", {"12345678901234567890", 0}},
        };
        for (const auto &[name, row] : rows)
            QTest::newRow(QByteArray("chat panel, ") + name) << "panel" << row.first << row.second;
        // The new-chat defaults read their limits by the same rule (then hold them to the
        // model's own).
        for (const QString &pane : {QStringLiteral("chat"), QStringLiteral("tools")}) {
            const QByteArray prefix = "new chats' " + pane.toUtf8() + ", ";
            QTest::newRow(prefix + "digits") << pane << "8000" << qint64(8000);
            QTest::newRow(prefix + "k") << pane << "8k" << qint64(0);
            QTest::newRow(prefix + "letter after digits") << pane << "12a" << qint64(0);
        }
    }
    void pastedLimitIsStoredAsItReads() {
        QFETCH(QString, pane);
        QFETCH(QString, pasted);
        QFETCH(qint64, stored);
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        std::shared_ptr<Chat> chat;
        std::unique_ptr<QWidget> window;
        FormTextField *field = nullptr;
        if (pane == "panel") {
            auto panel = chatPanel(chat, 0.5f);
            field = panel->contextWindowField();
            window = std::move(panel);
        } else {
            auto *view = new SettingsView(
                pane == "chat" ? Group::chat : Group::tools, settings(), &m_tools->shared(),
                AutostartEntry("tavrin", "/usr/bin/tavrin", m_config.path()));
            window.reset(view);
            view->show();
            const auto fields = view->findChildren<FormTextField *>();
            for (FormTextField *each : fields)
                if (each->label()->text() == QStringLiteral("Context Window Limit") &&
                    each->isVisible())
                    field = each;
        }
        QVERIFY(field);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QLineEdit *edit = field->lineEdit();
        edit->setFocus();
        QCOMPARE(edit->text(), QStringLiteral("4000")); // the new chat's limit
        QApplication::clipboard()->setText(pasted);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit->text(), pasted);
        if (chat) {
            window->hide(); // carries the edit into the chat at once
            QCOMPARE(chat->config().chat.contextWindow, stored);
        } else if (pane == "chat") {
            QCOMPARE(settings().chatConfig().contextWindow(), stored);
        } else {
            QCOMPARE(settings().toolsConfig().contextWindow(), stored);
        }
    }
};

QTEST_MAIN(tst_SettingsKeyboard)
#include "tst_SettingsKeyboard.moc"
