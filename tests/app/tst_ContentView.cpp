#include "app/AppServices.h"
#include "app/ChatListModel.h"
#include "app/ChatListRowDelegate.h"
#include "app/ChatListView.h"
#include "app/ContentView.h"
#include "app/ContentViewModel.h"
#include "app/TavrinApp.h"
#include "app/UserDefaults.h"
#include "app/WrappedLines.h"
#include "core/chat/Chat.h"
#include "core/chat/ChatMessage.h"
#include "core/settings/AppSettings.h"
#include "core/settings/LockedKeyring.h"
#include "core/settings/NotificationCenter.h"
#include "core/settings/SettingsFixture.h"
#include "providers/openai/OpenAIChatService.h"
#include "store/ChatStore.h"
#include "support/AwaitTask.h"
#include "support/FakeHttpServer.h"
#include "support/FocusMarkPixels.h"
#include "support/LongTitles.h"
#include "support/ModelWrittenTitles.h"
#include "support/TestMain.h"
#include "ui/chat/ChatExtraView.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/ChatWindowToolbar.h"
#include "ui/chat/EditableTitle.h"
#include "ui/chat/PromptBarView.h"
#include "ui/chat/SlideSplitView.h"
#include "ui/chat/SlideSplitViewStateModel.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/FormTextField.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/Typography.h"
#include "ui/messages/HoverMenus.h"
#include "ui/settings/APIKeysSettingsView.h"
#include "ui/settings/ChatSettingsView.h"
#include "ui/settings/LimitText.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPaintEngine>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// A paint device that keeps where each piece of text, picture and filled rectangle is painted,
// in the order painted.
class PaintedParts final : public QPaintDevice {
public:
    struct Part {
        QString text; // empty for a picture or a rectangle
        QRectF rect;
    };
    QList<Part> texts, pictures, rects;

    QPaintEngine *paintEngine() const override { return &m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return 400;
        case PdmHeight:
            return 100;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    class Engine final : public QPaintEngine {
    public:
        explicit Engine(PaintedParts *parts)
            : QPaintEngine(AllFeatures)
            , m_parts(parts) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        Type type() const override { return User; }
        void drawPixmap(const QRectF &r, const QPixmap &, const QRectF &) override {
            m_parts->pictures.append({{}, at(r)});
        }
        void drawTextItem(const QPointF &p, const QTextItem &item) override {
            m_parts->texts.append(
                {item.text(), at(QRectF(p.x(), p.y() - item.ascent(), item.width(),
                                        item.ascent() + item.descent()))});
        }
        void drawRects(const QRectF *r, int count) override {
            for (int i = 0; i < count; ++i)
                m_parts->rects.append({{}, at(r[i])});
        }
        void drawRects(const QRect *r, int count) override {
            for (int i = 0; i < count; ++i)
                m_parts->rects.append({{}, at(QRectF(r[i]))});
        }
        void drawPath(const QPainterPath &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}

    private:
        QRectF at(const QRectF &r) const { return painter()->transform().mapRect(r); }
        PaintedParts *m_parts;
    };
    mutable Engine m_engine{this};
};

} // namespace

// The root view's API-key gate and its notifications, offscreen.
class tst_ContentView final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<ChatStore> m_store;
    AppServices m_services;

    static AppSettings &settings() { return AppSettings::shared(); }
    static void clearKeys() {
        for (auto provider : AppSettings::APIKeys::providers)
            settings().apiKeys().setKey(provider, QString());
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        m_store = std::make_unique<ChatStore>();
        m_store->open(m_dir.filePath(QStringLiteral("store")));
        awaitTask(settings().loadApiKeys());
    }
    void init() {
        clearKeys();
        UserDefaults::standard()->clear();
    }

    void gateShowsItsTextAndContinue() {
        ContentView view(m_store.get(), settings(), m_services);
        view.show();
        QVERIFY(view.showsGate());
        auto *text = view.findChild<QLabel *>(QStringLiteral("gateText"));
        QVERIFY(text && text->isVisible());
        QCOMPARE(text->text(), QStringLiteral("You need at least one API key to begin."));
        QVERIFY(view.continueButton()->isVisible());
        QCOMPARE(view.continueButton()->text(), QStringLiteral("Continue"));
        QVERIFY(view.findChild<APIKeysSettingsView *>());
    }

    // The key fields lie on the gate's own colour, not on a box of the default window colour.
    void gateFieldsLieOnTheGateColour() {
        ContentView view(m_store.get(), settings(), m_services);
        view.resize(1200, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.showsGate());
        auto *keys = view.findChild<APIKeysSettingsView *>();
        QVERIFY(keys && keys->isVisible());
        const QImage image = view.grab().toImage();
        const QPoint insideKeys = keys->mapTo(&view, QPoint(2, keys->height() - 3));
        QCOMPARE(image.pixelColor(insideKeys), image.pixelColor(3, view.height() / 2));
    }

    // The window opens before the keyring answers; the gate is decided on what it answers.
    void gateWaitsForTheKeyring_data() {
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<bool>("gate");
        QTest::newRow("key in the keyring") << "sk-stored" << false;
        QTest::newRow("empty keyring") << "" << true;
    }
    void gateWaitsForTheKeyring() {
        QFETCH(QString, storedKey);
        QFETCH(bool, gate);
        SettingsFixture fixture;
        MemorySecretStore keyring;
        if (!storedKey.isEmpty())
            awaitTask(keyring.write(QStringLiteral("appConfig-openAIApiSecured"), storedKey));
        auto keys = fixture.newSettings(&keyring);
        ContentView view(m_store.get(), *keys, m_services);
        view.show();
        QVERIFY(view.waitsForKeys());
        QVERIFY(!view.showsGate());
        awaitTask(keys->loadApiKeys());
        QVERIFY(!view.waitsForKeys());
        QCOMPARE(view.showsGate(), gate);
    }

    void continueWithoutAKeyKeepsTheGate() {
        ContentView view(m_store.get(), settings(), m_services);
        view.show();
        QTest::mouseClick(view.continueButton(), Qt::LeftButton);
        QVERIFY(view.showsGate());
    }

    // A key counts once it holds two characters.
    void typingAKeyPassesTheGate_data() {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("passes");
        QTest::newRow("one character") << 0 << "s" << false;
        QTest::newRow("two characters") << 0 << "sk" << true;
        QTest::newRow("anthropic key") << 3 << "sk-ant-123" << true;
        QTest::newRow("groq key") << 1 << "gsk_1" << true;
    }
    void typingAKeyPassesTheGate() {
        QFETCH(int, provider);
        QFETCH(QString, typed);
        QFETCH(bool, passes);
        ContentView view(m_store.get(), settings(), m_services);
        view.show();
        auto *pane = view.findChild<APIKeysSettingsView *>();
        QLineEdit *field = pane->field(static_cast<AppSettings::APIKeys::Provider>(provider));
        QTest::keyClicks(field, typed);
        QCOMPARE(settings().apiKeys().key(static_cast<AppSettings::APIKeys::Provider>(provider)),
                 typed);
        QTest::mouseClick(view.continueButton(), Qt::LeftButton);
        QCOMPARE(view.showsGate(), !passes);
    }

    // A locked keyring asks for its password in a window of its own for every write: a key typed
    // into the gate brings one such window at most, once the typing is done, and every
    // character stays in the field.
    void keyTypedWithALockedKeyringAsksOnce() {
        SettingsFixture fixture;
        MemorySecretStore stored;
        auto *keyring = new LockedKeyring(stored);
        AppSettings keys(fixture.newStore(), std::unique_ptr<SecretStore>(keyring));
        awaitTask(keys.loadApiKeys());
        ContentView view(m_store.get(), keys, m_services);
        view.show();
        QVERIFY(view.showsGate());
        QLineEdit *field =
            view.findChild<APIKeysSettingsView *>()->field(AppSettings::APIKeys::Provider::openAI);
        const QString key = QStringLiteral("sk-new-user-key");
        QTest::keyClicks(field, key, Qt::NoModifier, 40);
        QCOMPARE(keyring->writes(), QStringList());
        // The typing paused: the key goes to the keyring, which asks for its password.
        QTRY_COMPARE(keyring->writes(), QStringList{key});
        QCOMPARE(keyring->promptsOpen(), 1);
        QCOMPARE(field->text(), key);
        QCOMPARE(keys.apiKeys().openAiApiKey(), key);
        QTest::mouseClick(view.continueButton(), Qt::LeftButton);
        QVERIFY(!view.showsGate());
        keyring->answer();
        QTRY_COMPARE(
            stored.secret(AppSettings::APIKeys::storedKey(AppSettings::APIKeys::Provider::openAI)),
            key);
        QCOMPARE(keyring->writes(), QStringList{key});
        QCOMPARE(keyring->mostPromptsOpenAtOnce(), 1);
    }

    // Return in a key field presses "Continue", the gate's default button.
    void returnInAKeyFieldContinues() {
        ContentView view(m_store.get(), settings(), m_services);
        view.show();
        QVERIFY(view.showsGate());
        QLineEdit *field =
            view.findChild<APIKeysSettingsView *>()->field(AppSettings::APIKeys::Provider::openAI);
        QTest::keyClick(field, Qt::Key_Return);
        QTest::qWait(300);         // a click of "Continue" would have landed by now
        QVERIFY(view.showsGate()); // no key yet: "Continue" keeps the gate
        QTest::keyClicks(field, QStringLiteral("sk-key"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!view.showsGate());
        // Tab reaches "Continue" too, which takes Return itself.
        QCOMPARE(view.continueButton()->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    }

    // A new chat, however started, puts the focus in its prompt.
    void newChatPutsTheFocusInItsPrompt_data() {
        QTest::addColumn<QVariant>("object");
        QTest::newRow("temporary") << QVariant(true);
        QTest::newRow("stored") << QVariant();
    }
    void newChatPutsTheFocusInItsPrompt() {
        QFETCH(QVariant, object);
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        ContentView view(m_store.get(), settings(), m_services);
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        NotificationCenter::defaultCenter().post(ContentView::newChatNotification, object);
        QTRY_VERIFY(view.chatView() && view.chatView()->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(),
                     static_cast<QWidget *>(view.chatView()->promptBar()->editor()));
    }

    // A new chat started while the gate asks for a key is made behind it: the keyboard stays in
    // the key field the user was typing in, and what is typed next lands there.
    void newChatBehindTheGateLeavesTheKeyboardInIt_data() {
        QTest::addColumn<QVariant>("object");
        QTest::newRow("temporary") << QVariant(true);
        QTest::newRow("stored") << QVariant();
    }
    void newChatBehindTheGateLeavesTheKeyboardInIt() {
        QFETCH(QVariant, object);
        ContentView view(m_store.get(), settings(), m_services);
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QVERIFY(view.showsGate());
        QLineEdit *field =
            view.findChild<APIKeysSettingsView *>()->field(AppSettings::APIKeys::Provider::openAI);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("sk-"));
        NotificationCenter::defaultCenter().post(ContentView::newChatNotification, object);
        QTRY_VERIFY(view.chatView()); // the chat is made, behind the gate
        QTest::qWait(50);
        QVERIFY(view.showsGate());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("key"));
        QCOMPARE(field->text(), QStringLiteral("sk-key"));
    }

    // The chat list takes the focus: the arrows move along the rows, Return opens the chat.
    void chatListWorksFromTheKeyboard() {
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        const qint64 older = m_store->createChat().result();
        m_store->saveTitle(older, QStringLiteral("older")).waitForFinished();
        const qint64 newer = m_store->createChat().result();
        m_store->saveTitle(newer, QStringLiteral("newer")).waitForFinished();
        UserDefaults::setBoolValue(SlideSplitView::leftExpandedKey, true);
        ContentView view(m_store.get(), settings(), m_services);
        view.resize(1400, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        ChatListModel &model = *view.chatListModel();
        QTRY_VERIFY(model.isLoaded());
        auto *list = view.findChild<QListView *>(QStringLiteral("chatList"));
        QVERIFY(list->isVisible());
        QVERIFY(list->focusPolicy() & Qt::TabFocus);
        list->setFocus(Qt::TabFocusReason);
        QVERIFY(list->hasFocus());
        const int first = std::min(model.rowOf(older), model.rowOf(newer));
        list->setCurrentIndex(model.index(first));
        QTest::keyClick(list, Qt::Key_Down);
        const int second = std::max(model.rowOf(older), model.rowOf(newer));
        QCOMPARE(list->currentIndex().row(), second);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(view.viewModel().chat());
        QCOMPARE(view.viewModel().selectedChat()->identifier->rowID,
                 model.index(second).data(ChatListModel::ChatIdRole).toLongLong());
        QVERIFY(model.index(second).data(ChatListModel::SelectedRole).toBool());
    }

    // Tab into the chat list marks a row at once: the selected chat's when there is one, else
    // the first chat's (never a header, which draws no mark), and the arrows keep off headers.
    void chatListMarksARowWhenTabbedInto_data() {
        QTest::addColumn<bool>("selectSecond");
        QTest::newRow("no chat selected") << false;
        QTest::newRow("second chat selected") << true;
    }
    void chatListMarksARowWhenTabbedInto() {
        QFETCH(bool, selectSecond);
        m_store->createChat().waitForFinished();
        m_store->createChat().waitForFinished();
        ChatListModel model(m_store.get());
        QTRY_VERIFY(model.isLoaded());
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QLineEdit(&window);
        auto *chats = new ChatListView(&model, &window);
        layout->addWidget(before);
        layout->addWidget(chats, 1);
        window.resize(360, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QListView *list = chats->listView();
        QList<int> chatRows;
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.index(row).data(ChatListModel::RowKindRole).toInt() ==
                int(ChatListModel::RowKind::chat))
                chatRows.append(row);
        QVERIFY(chatRows.size() >= 2);
        QVERIFY(chatRows.first() > 0); // a header comes first
        const int expected = chatRows[selectSecond ? 1 : 0];
        if (selectSecond)
            model.select(expected);
        const QRect rowRect = list->visualRect(model.index(expected));
        const QImage unfocused = list->viewport()->grab(rowRect).toImage();
        before->setFocus();
        for (int i = 0; i < 3 && !list->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(list));
        QCOMPARE(list->currentIndex().row(), expected);
        QVERIFY2(list->viewport()->grab(rowRect).toImage() != unfocused, "no focus mark");
        // Up from the first chat row stays on it: the header above takes no keyboard.
        list->setCurrentIndex(model.index(chatRows.first()));
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(list->currentIndex().row(), chatRows.first());
    }

    // Tab or Shift+Tab into the chat list comes to the chat on screen (the first chat when none
    // is), whichever row the keyboard left the list on: Return then opens the chat shown.
    void enteringTheChatListMarksTheChatShown_data() {
        QTest::addColumn<bool>("backwards");
        QTest::addColumn<bool>("chatShown");
        QTest::newRow("Tab, a new chat shown") << false << true;
        QTest::newRow("Shift+Tab, a new chat shown") << true << true;
        QTest::newRow("Tab, no chat shown") << false << false;
        QTest::newRow("Shift+Tab, no chat shown") << true << false;
    }
    void enteringTheChatListMarksTheChatShown() {
        QFETCH(bool, backwards);
        QFETCH(bool, chatShown);
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        QTemporaryDir dir;
        ChatStore store;
        store.open(dir.filePath(QStringLiteral("store")));
        // Chats with a message: an empty chat left is deleted.
        for (const char *prompt : {"hello there", "second", "third"}) {
            Chat chat;
            chat.setTitle(QString::fromUtf8(prompt));
            chat.appendMessage(std::make_shared<ChatMessage>(std::nullopt, ChatRole::user,
                                                             QString::fromUtf8(prompt)));
            store.keep(chat).waitForFinished();
        }
        UserDefaults::setBoolValue(SlideSplitView::leftExpandedKey, true);
        ContentView view(&store, settings(), m_services);
        view.resize(1400, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        ChatListModel &model = *view.chatListModel();
        QTRY_VERIFY(model.isLoaded());
        QListView *list = view.chatList()->listView();
        QVERIFY(list->isVisible());
        // The keyboard walks down to the oldest chat, the last row.
        list->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().data(ChatListModel::TitleRole).toString(),
                 QStringLiteral("hello there"));
        QWidget *start = nullptr;
        qint64 expected = 0;
        const auto shownId = [&view] {
            const std::optional<ChatSelection> selected = view.viewModel().selectedChat();
            return selected && selected->identifier ? selected->identifier->rowID : qint64(0);
        };
        if (chatShown) {
            // It opens that chat, then a new chat takes the screen (and the list a row).
            QTest::keyClick(list, Qt::Key_Return);
            QTRY_VERIFY(view.viewModel().chat());
            const qint64 hello = shownId();
            NotificationCenter::defaultCenter().post(ContentView::newChatNotification, QVariant());
            QTRY_VERIFY(shownId() != 0 && shownId() != hello);
            QTRY_COMPARE(model.chatCount(), 4);
            QTRY_VERIFY(view.chatView() && view.chatView()->isVisible());
            start = view.chatView()->promptBar()->editor();
            QTRY_COMPARE(QApplication::focusWidget(), start);
            expected = shownId();
        } else {
            start = view.findChild<IconButton *>(QStringLiteral("newChatMenu"));
            QVERIFY(start && start->isVisible());
            start->setFocus(Qt::OtherFocusReason);
            expected = model.index(1).data(ChatListModel::ChatIdRole).toLongLong();
        }
        for (int i = 0; i < 200 && !list->hasFocus(); ++i) {
            if (backwards)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            else
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QVERIFY(list->hasFocus());
        QCOMPARE(list->currentIndex().data(ChatListModel::ChatIdRole).toLongLong(), expected);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_COMPARE(shownId(), expected);
    }

    // Tab goes on from the keyboard's row to its delete and favourite buttons, each drawn with
    // the focus mark, then out of the list; Shift+Tab goes back. Space or Return on a button
    // does what its click does: the star flips the favourite, the trash deletes the chat and
    // leaves the keyboard on the chat next to it.
    void chatRowButtonsWorkFromTheKeyboard_data() {
        QTest::addColumn<QString>("keys"); // T Tab, B Shift+Tab, S Space, R Return
        // Where the keyboard is after each key: on the row, its trash or its star, or out of
        // the list before or after it.
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("Tab through the buttons and on")
            << "TTT" << QStringList{"trash", "star", "after"} << "";
        QTest::newRow("Shift+Tab back and out")
            << "TTBBB" << QStringList{"trash", "star", "trash", "row", "before"} << "";
        QTest::newRow("star by Space")
            << "TTS" << QStringList{"trash", "star", "star"} << "favourite";
        QTest::newRow("star by Return")
            << "TTR" << QStringList{"trash", "star", "star"} << "favourite";
        QTest::newRow("trash by Space") << "TS" << QStringList{"trash", "row"} << "deleted";
        QTest::newRow("trash by Return") << "TR" << QStringList{"trash", "row"} << "deleted";
        QTest::newRow("Return on the row after its buttons")
            << "TBR" << QStringList{"trash", "row", "row"} << "opened";
    }
    void chatRowButtonsWorkFromTheKeyboard() {
        QFETCH(QString, keys);
        QFETCH(QStringList, path);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        ChatStore store;
        store.open(dir.filePath(QStringLiteral("store")));
        const qint64 other = store.createChat().result();
        const qint64 chat = store.createChat().result(); // the newest: the first row
        ChatListModel model(&store);
        QTRY_VERIFY(model.isLoaded());
        QSignalSpy opened(&model, &ChatListModel::selectionRequested);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QLineEdit(&window);
        auto *chats = new ChatListView(&model, &window);
        auto *after = new QLineEdit(&window);
        layout->addWidget(before);
        layout->addWidget(chats, 1);
        layout->addWidget(after);
        window.resize(360, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QListView *list = chats->listView();
        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(list));
        QCOMPARE(list->currentIndex().data(ChatListModel::ChatIdRole).toLongLong(), chat);

        // Which of the current row's buttons draws the focus mark, read from the pixels.
        const QColor accent = ChatListRowDelegate::selectionColor();
        const auto where = [&]() -> QString {
            if (QApplication::focusWidget() == before)
                return QStringLiteral("before");
            if (QApplication::focusWidget() == after)
                return QStringLiteral("after");
            if (QApplication::focusWidget() != list)
                return QStringLiteral("elsewhere");
            const QRect row = list->visualRect(list->currentIndex());
            const QImage image = list->viewport()->grab(row).toImage();
            const auto marked = [&](const QRect &button) {
                return FocusMarkPixels::shown(image, accent, button.translated(-row.topLeft()));
            };
            const bool trash = marked(ChatListRowDelegate::deleteButtonRect(row));
            const bool star = marked(ChatListRowDelegate::favouriteButtonRect(row));
            return trash && star ? QStringLiteral("both")
                   : trash       ? QStringLiteral("trash")
                   : star        ? QStringLiteral("star")
                                 : QStringLiteral("row");
        };
        QStringList walked;
        for (QChar key : keys) {
            QWidget *target = QApplication::focusWidget();
            if (key == u'T')
                QTest::keyClick(target, Qt::Key_Tab);
            else if (key == u'B')
                QTest::keyClick(target, Qt::Key_Backtab, Qt::ShiftModifier);
            else
                QTest::keyClick(target, key == u'S' ? Qt::Key_Space : Qt::Key_Return);
            walked.append(where());
        }
        QCOMPARE(walked, path);

        if (outcome == QLatin1String("deleted")) {
            QTRY_COMPARE(model.rowOf(chat), -1);
            // Reads do not wait for the writes queued before them: the delete is made first.
            store.drain();
            QVERIFY(!store.chatListEntry(chat).result().has_value());
            // The keyboard stays on a chat, never on the header above.
            QCOMPARE(list->currentIndex().data(ChatListModel::ChatIdRole).toLongLong(), other);
            QCOMPARE(where(), QStringLiteral("row"));
            return;
        }
        const QModelIndex current = list->currentIndex();
        QCOMPARE(current.data(ChatListModel::ChatIdRole).toLongLong(), chat);
        const bool favourite = outcome == QLatin1String("favourite");
        QCOMPARE(current.data(ChatListModel::IsFavouriteRole).toBool(), favourite);
        QTRY_COMPARE(store.chatListEntry(chat).result()->isFavourite, favourite);
        QCOMPARE(opened.count(), outcome == QLatin1String("opened") ? 1 : 0);
    }

    // A title as the model wrote it is painted on the row's title line just as the same title
    // without its line breaks and direction controls: nothing of it turned round, nothing pushed
    // onto the date line.
    void titlePaintedOnOneLine_data() { addModelWrittenTitleRows(); }
    void titlePaintedOnOneLine() {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        const auto painted = [](const QString &text) {
            QStandardItemModel rows;
            auto *item = new QStandardItem;
            item->setData(int(ChatListModel::RowKind::chat), ChatListModel::RowKindRole);
            item->setData(text, ChatListModel::TitleRole);
            item->setData(QStringLiteral("Where to walk?"), ChatListModel::LastUserMessageRole);
            item->setData(QDateTime(QDate(2025, 1, 5), QTime(12, 0)), ChatListModel::LastEditRole);
            rows.appendRow(item);
            ChatListRowDelegate delegate(nullptr);
            QStyleOptionViewItem option;
            option.rect = QRect(QPoint(0, 0),
                                QSize(300, delegate.sizeHint(option, rows.index(0, 0)).height()));
            QImage image(option.rect.size(), QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            delegate.paint(&painter, option, rows.index(0, 0));
            return image;
        };
        QVERIFY(painted(title) == painted(shown));
    }

    // A row's parts stand where they stand left to right, counted from the leading edge: in a
    // right-to-left layout the date, then the dot, then the last prompt from the right, none over
    // another, the title above the date, the hover buttons at the trailing (left) edge.
    void chatRowIsLaidOutFromTheLeadingEdge_data() {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<bool>("hovered");
        QTest::newRow("left to right") << Qt::LeftToRight << false;
        QTest::newRow("left to right, hovered") << Qt::LeftToRight << true;
        QTest::newRow("right to left") << Qt::RightToLeft << false;
        QTest::newRow("right to left, hovered") << Qt::RightToLeft << true;
    }
    void chatRowIsLaidOutFromTheLeadingEdge() {
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(bool, hovered);
        QStandardItemModel rows;
        auto *item = new QStandardItem;
        item->setData(int(ChatListModel::RowKind::chat), ChatListModel::RowKindRole);
        item->setData(QStringLiteral("Lake walks"), ChatListModel::TitleRole);
        item->setData(QStringLiteral("Where to walk"), ChatListModel::LastUserMessageRole);
        item->setData(QDateTime(QDate(2025, 1, 5), QTime(12, 0)), ChatListModel::LastEditRole);
        item->setData(true, ChatListModel::IsFavouriteRole);
        rows.appendRow(item);
        ChatListRowDelegate delegate(nullptr);
        QStyleOptionViewItem option;
        option.direction = direction;
        if (hovered)
            option.state |= QStyle::State_MouseOver;
        option.rect =
            QRect(QPoint(0, 0), QSize(360, delegate.sizeHint(option, rows.index(0, 0)).height()));
        PaintedParts parts;
        {
            QPainter painter(&parts);
            // As on a list's viewport, whose painter takes the widget's direction.
            painter.setLayoutDirection(direction);
            delegate.paint(&painter, option, rows.index(0, 0));
        }
        // How far a part's start and end lie from the row's leading edge.
        const auto leading = [&](const QRectF &r) {
            return direction == Qt::LeftToRight ? std::pair{r.left(), r.right()}
                                                : std::pair{option.rect.right() + 1 - r.right(),
                                                            option.rect.right() + 1 - r.left()};
        };
        // Each line's text may come in more than one run (a right-to-left layout splits a
        // left-to-right text at its digits and marks); the title is on the first line, and on
        // the second whatever is of the prompt is the prompt, the rest the date.
        const QString prompt = QStringLiteral("Where to walk");
        QRectF title, date, promptRect;
        const qreal titleTop = std::min_element(parts.texts.cbegin(), parts.texts.cend(),
                                                [](const auto &a, const auto &b) {
                                                    return a.rect.top() < b.rect.top();
                                                })
                                   ->rect.top();
        for (const PaintedParts::Part &part : parts.texts) {
            if (part.text.trimmed().isEmpty())
                continue;
            QRectF &into = part.rect.top() < titleTop + 4         ? title
                           : prompt.contains(part.text.trimmed()) ? promptRect
                                                                  : date;
            into = into.isNull() ? part.rect : into.united(part.rect);
        }
        QVERIFY(!title.isNull() && !date.isNull() && !promptRect.isNull());
        const auto [titleStart, titleEnd] = leading(title);
        const auto [dateStart, dateEnd] = leading(date);
        const auto [promptStart, promptEnd] = leading(promptRect);
        QCOMPARE(parts.rects.size(), 1); // the dot
        const auto [dotStart, dotEnd] = leading(parts.rects[0].rect);
        const QString where = QStringLiteral("from the leading edge: title %1-%2, date %3-%4, "
                                             "dot %5-%6, prompt %7-%8")
                                  .arg(titleStart)
                                  .arg(titleEnd)
                                  .arg(dateStart)
                                  .arg(dateEnd)
                                  .arg(dotStart)
                                  .arg(dotEnd)
                                  .arg(promptStart)
                                  .arg(promptEnd);
        QVERIFY2(titleStart >= 4 && titleStart <= 16, qPrintable(where));
        QVERIFY2(qAbs(dateStart - titleStart) <= 1, qPrintable(where));
        QVERIFY2(dotStart >= dateEnd + 4 && dotEnd <= dateEnd + 10, qPrintable(where));
        QVERIFY2(promptStart >= dotEnd + 4 && promptStart <= dotEnd + 10, qPrintable(where));
        QVERIFY2(date.top() > title.bottom() - 4, qPrintable(where));
        // Buttons beyond everything written, on the trailing side.
        QCOMPARE(parts.pictures.size(), hovered ? 2 : 0);
        for (const PaintedParts::Part &button : parts.pictures) {
            const auto [buttonStart, buttonEnd] = leading(button.rect);
            QVERIFY2(
                buttonStart > promptEnd && buttonEnd <= option.rect.width() - 4,
                qPrintable(where +
                           QStringLiteral(", a button %1-%2").arg(buttonStart).arg(buttonEnd)));
        }
    }

    // A title too long for the row wraps: every word of it shows, line after line, each line
    // its text's next words and none cut. The last prompt wraps too, but a long one keeps only
    // its first lines, the last ending with "…"; in either layout direction.
    void chatRowWrapsItsTitleAndCutsItsPrompt_data() {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("left to right") << Qt::LeftToRight;
        QTest::newRow("right to left") << Qt::RightToLeft;
    }
    void chatRowWrapsItsTitleAndCutsItsPrompt() {
        QFETCH(Qt::LayoutDirection, direction);
        const QString title = QStringLiteral("The image shows a wooden boardwalk path running "
                                             "through a marsh under a grey sky at dusk");
        QString prompt;
        for (int i = 0; i < 60; ++i)
            prompt += QStringLiteral("word%1 ").arg(i);
        QStandardItemModel rows;
        auto *item = new QStandardItem;
        item->setData(int(ChatListModel::RowKind::chat), ChatListModel::RowKindRole);
        item->setData(title, ChatListModel::TitleRole);
        item->setData(prompt, ChatListModel::LastUserMessageRole);
        item->setData(QDateTime(QDate(2025, 1, 5), QTime(12, 0)), ChatListModel::LastEditRole);
        rows.appendRow(item);
        ChatListRowDelegate delegate(nullptr);
        QStyleOptionViewItem option;
        option.direction = direction;
        option.rect = QRect(0, 0, 240, 0);
        option.rect.setHeight(delegate.sizeHint(option, rows.index(0, 0)).height());
        PaintedParts parts;
        {
            QPainter painter(&parts);
            painter.setLayoutDirection(direction);
            delegate.paint(&painter, option, rows.index(0, 0));
        }
        // The runs painted, line by line from the top (runs of one line share their middle,
        // whatever their font), each line's runs from left to right.
        QList<PaintedParts::Part> runsDown;
        for (const PaintedParts::Part &part : parts.texts)
            if (!part.text.trimmed().isEmpty())
                runsDown.append(part);
        std::sort(runsDown.begin(), runsDown.end(), [](const auto &a, const auto &b) {
            return a.rect.center().y() < b.rect.center().y();
        });
        QList<QList<PaintedParts::Part>> lines;
        for (const PaintedParts::Part &part : runsDown) {
            if (lines.isEmpty() ||
                part.rect.center().y() > lines.last().first().rect.center().y() + 3)
                lines.append(QList<PaintedParts::Part>());
            lines.last().append(part);
        }
        // Each line as read left to right; on the date line only the prompt's runs (the date's
        // stand before them, or after them in a right-to-left row).
        QStringList shown;
        int dateLine = -1;
        for (QList<PaintedParts::Part> runs : lines) {
            std::sort(runs.begin(), runs.end(),
                      [](const auto &a, const auto &b) { return a.rect.left() < b.rect.left(); });
            QString line;
            for (const auto &run : runs)
                QVERIFY2(run.rect.left() >= 0 && run.rect.right() <= 241, qPrintable(run.text));
            const bool hasDate =
                std::any_of(runs.cbegin(), runs.cend(), [](const PaintedParts::Part &run) {
                    return run.text.contains(QStringLiteral("2025"));
                });
            if (hasDate && dateLine < 0)
                dateLine = int(shown.size());
            for (const auto &run : runs)
                if (!hasDate || run.text.contains(QStringLiteral("word")))
                    line += run.text;
            shown.append(line.simplified());
        }
        // The title's lines first, then the date line with the prompt's first words, then the
        // prompt's further lines.
        QVERIFY2(dateLine >= 2, qPrintable(shown.join(u'|')));
        QCOMPARE(shown.mid(0, dateLine).join(u' '), title);
        const QStringList promptLines = shown.mid(dateLine);
        QCOMPARE(promptLines.size(), 3);
        const QString promptShown = promptLines.join(u' ');
        QVERIFY2(promptShown.endsWith(QChar(0x2026)), qPrintable(promptShown));
        QVERIFY2(prompt.startsWith(promptShown.chopped(1).trimmed()), qPrintable(promptShown));
    }

    // A row is as tall as its lines: a long title adds lines, a last prompt of megabytes adds
    // no more than a few, a narrower list makes a wrapped row taller, and the row's tooltip
    // gives the whole title.
    void chatRowHeightFollowsItsLines() {
        QStandardItemModel rows;
        const auto addRow = [&](const QString &title, const QString &prompt) {
            auto *item = new QStandardItem;
            item->setData(int(ChatListModel::RowKind::chat), ChatListModel::RowKindRole);
            item->setData(title, ChatListModel::TitleRole);
            item->setData(prompt, ChatListModel::LastUserMessageRole);
            item->setData(QDateTime(QDate(2025, 1, 5), QTime(12, 0)), ChatListModel::LastEditRole);
            rows.appendRow(item);
            return rows.index(rows.rowCount() - 1, 0);
        };
        const QString longTitle = QStringLiteral("A walk along the lake ").repeated(20).trimmed();
        const QModelIndex shortRow = addRow(QStringLiteral("Lake walks"), QStringLiteral("Hi"));
        const QModelIndex longRow = addRow(longTitle, QStringLiteral("Hi"));
        const QModelIndex hugePrompt =
            addRow(QStringLiteral("Lake walks"), QStringLiteral("long words ").repeated(200'000));
        ChatListRowDelegate delegate(nullptr);
        const auto height = [&](const QModelIndex &index, int width) {
            QStyleOptionViewItem option;
            option.rect = QRect(0, 0, width, 0);
            return delegate.sizeHint(option, index).height();
        };
        const int oneLine = QFontMetrics(Typography::font(TextStyle::body)).height();
        QVERIFY(height(longRow, 300) > height(shortRow, 300) + 5 * oneLine);
        QVERIFY(height(longRow, 200) > height(longRow, 300));
        QCOMPARE(height(shortRow, 200), height(shortRow, 300));
        QCOMPARE(height(hugePrompt, 300), height(shortRow, 300) + 2 * oneLine);

        QCOMPARE(
            QTextDocumentFragment::fromHtml(ChatListRowDelegate::toolTip(longRow)).toPlainText(),
            longTitle);
        QCOMPARE(QTextDocumentFragment::fromHtml(
                     ChatListRowDelegate::toolTip(addRow(QStringLiteral("<b>a & b</b>"), {})))
                     .toPlainText(),
                 QStringLiteral("<b>a & b</b>"));
    }

    // A text is laid out only as far as its shown lines reach: a title of thousands of
    // characters, or one word of them, and a last prompt of megabytes give the lines the text laid
    // out whole gives, from a part of it a few times the length of those lines.
    void textIsLaidOutOnlyAsFarAsItsLinesReach_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLines");
        QTest::newRow("one word of 3,000 characters") << QString(3000, u'w') << 20;
        QTest::newRow("5,000 characters of several scripts") << longTitle(5000, 1) << 20;
        QTest::newRow("4,000 characters right to left")
            << QStringLiteral("مرحبا بالعالم ").repeated(300).left(4000) << 20;
        QTest::newRow("narrow letters") << QStringLiteral("il ").repeated(2000) << 20;
        QTest::newRow("a last prompt of 2 MB")
            << QStringLiteral("long words ").repeated(200'000) << 3;
    }
    void textIsLaidOutOnlyAsFarAsItsLinesReach() {
        QFETCH(QString, text);
        QFETCH(int, maxLines);
        const QFont font = Typography::font(TextStyle::body);
        const int width = 240;
        const WrappedLines wrapped = WrappedLines::of(text, font, width, maxLines);
        // The text laid out whole (far enough to hold many more lines than are shown).
        QTextLayout whole(text.left(50'000), font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        whole.setTextOption(option);
        QList<QTextLine> lines;
        whole.beginLayout();
        for (QTextLine line = whole.createLine(); line.isValid() && lines.size() < maxLines;
             line = whole.createLine()) {
            line.setLineWidth(width);
            lines.append(line);
        }
        whole.endLayout();
        QCOMPARE(wrapped.lines.size(), maxLines);
        for (int i = 0; i + 1 < maxLines; ++i)
            QCOMPARE(wrapped.lines[i],
                     text.mid(lines[i].textStart(), lines[i].textLength()).trimmed());
        // The last shown line starts where the whole text's does, and ends with "…" (after a
        // joiner that keeps a cut Arabic letter joined).
        const QString last = wrapped.lines.last();
        QVERIFY2(last.endsWith(QChar(0x2026)), qPrintable(last));
        QString start = last.chopped(1);
        if (start.endsWith(QChar(0x200D)))
            start.chop(1);
        QVERIFY2(QStringView(text).mid(lines.last().textStart()).startsWith(start),
                 qPrintable(last));
        const qsizetype shown = lines.last().textStart() + lines.last().textLength();
        QVERIFY2(wrapped.laidOut <= 4 * shown,
                 qPrintable(QStringLiteral("%1 characters laid out for %2 shown")
                                .arg(wrapped.laidOut)
                                .arg(shown)));
    }

    // A title too wide for the screen wraps in the row's tooltip, whatever its words: one word
    // of 3,000 characters, a pasted link, a right-to-left word. The tooltip stands between the
    // screen's edges and reads the title, as written and up to 4,000 characters.
    void toolTipWrapsWithinTheScreen_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        const QString word(3000, u'w');
        QTest::newRow("one word of 3,000 characters") << word << word;
        const QString link = QStringLiteral("https://example.com/") +
                             QStringLiteral("a1b2-c3d4_e5f6/").repeated(100) +
                             QStringLiteral("?q=<b>&x=1");
        QTest::newRow("a pasted link") << link << link;
        const QString arabic = QStringLiteral("بالعالم").repeated(300);
        QTest::newRow("a right-to-left word") << arabic << arabic;
        const QString paste = QStringLiteral("Lake walks ") + QString(5000, u'x');
        QTest::newRow("a title of 5,011 characters") << paste << paste.left(4000) + QChar(0x2026);
    }
    void toolTipWrapsWithinTheScreen() {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        QStandardItemModel rows;
        auto *item = new QStandardItem;
        item->setData(int(ChatListModel::RowKind::chat), ChatListModel::RowKindRole);
        item->setData(title, ChatListModel::TitleRole);
        rows.appendRow(item);
        QListView list;
        ChatListRowDelegate delegate(nullptr);
        list.setModel(&rows);
        list.setItemDelegate(&delegate);
        list.resize(300, 300);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const QPoint at = list.visualRect(rows.index(0, 0)).center();
        QHelpEvent help(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
        QApplication::sendEvent(list.viewport(), &help);
        const auto tip = [] {
            const QWidgetList windows = QApplication::topLevelWidgets();
            const auto found = std::find_if(windows.cbegin(), windows.cend(), [](QWidget *w) {
                return w->objectName() == QStringLiteral("qtooltip_label") && w->isVisible();
            });
            return found == windows.cend() ? nullptr : qobject_cast<QLabel *>(*found);
        };
        QTRY_VERIFY(tip());
        const auto hide = qScopeGuard([] { QToolTip::hideText(); });
        const QRect screen = tip()->screen()->availableGeometry();
        QVERIFY2(tip()->geometry().left() >= screen.left() &&
                     tip()->geometry().right() <= screen.right(),
                 qPrintable(QStringLiteral("a tooltip of %1 by %2 pixels")
                                .arg(tip()->width())
                                .arg(tip()->height())));
        QCOMPARE(QTextDocumentFragment::fromHtml(tip()->text()).toPlainText().remove(QChar(0x200B)),
                 shown);
    }

    // In a list of the height and width a window gives it, a resize of the column lays the
    // rows out again for their new width.
    void chatRowsFollowTheListsWidth() {
        QTemporaryDir dir;
        ChatStore store;
        store.open(dir.filePath(QStringLiteral("store")));
        const qint64 chat = store.createChat().result();
        store.saveTitle(chat, QStringLiteral("A walk along the lake ").repeated(6).trimmed())
            .waitForFinished();
        ChatListModel model(&store);
        QTRY_VERIFY(model.isLoaded());
        ChatListView chats(&model);
        chats.resize(420, 500);
        chats.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chats));
        QListView *list = chats.listView();
        const QModelIndex row = model.index(model.rowOf(chat));
        QTRY_VERIFY(list->visualRect(row).height() > 0);
        const int wide = list->visualRect(row).height();
        // Laid out and idle: the resize alone must bring the new layout.
        QTest::qWait(300);
        QCOMPARE(list->visualRect(row).height(), wide);
        chats.resize(220, 500);
        QTRY_VERIFY(list->visualRect(row).height() > wide);
        QTRY_COMPARE(list->visualRect(row).width(), list->viewport()->width());
    }

    // Home goes to the first chat of the list, scrolled to its top, whatever the row before;
    // End to the last chat at its bottom.
    void homeAndEndReachTheListsEnds_data() {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("top");
        QTest::newRow("Home") << Qt::Key_Home << Qt::KeyboardModifiers() << true;
        QTest::newRow("Ctrl+Home")
            << Qt::Key_Home << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
        QTest::newRow("keypad Home")
            << Qt::Key_Home << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
        QTest::newRow("End") << Qt::Key_End << Qt::KeyboardModifiers() << false;
    }
    void homeAndEndReachTheListsEnds() {
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, top);
        QTemporaryDir dir;
        ChatStore store;
        store.open(dir.filePath(QStringLiteral("store")));
        for (int i = 0; i < 60; ++i)
            store.createChat().waitForFinished();
        ChatListModel model(&store);
        QTRY_VERIFY(model.isLoaded());
        ChatListView chats(&model);
        chats.resize(360, 400);
        chats.show();
        QVERIFY(QTest::qWaitForWindowActive(&chats));
        QListView *list = chats.listView();
        list->setFocus();
        const int firstChat = model.index(0).flags() & Qt::ItemIsEnabled ? 0 : 1;
        const int lastChat = model.rowCount() - 1;
        const int middle = model.rowCount() / 2;
        list->setCurrentIndex(model.index(middle));
        list->scrollTo(model.index(middle), QAbstractItemView::PositionAtCenter);
        QTest::keyClick(list, key, modifiers);
        QCOMPARE(list->currentIndex().row(), top ? firstChat : lastChat);
        QScrollBar *bar = list->verticalScrollBar();
        QTRY_COMPARE(bar->value(), top ? bar->minimum() : bar->maximum());
        QVERIFY(bar->maximum() > 0);
    }

    // Favourites open at their top, not at the place All was scrolled to.
    void eachViewOpensAtItsTop() {
        QTemporaryDir dir;
        ChatStore store;
        store.open(dir.filePath(QStringLiteral("store")));
        QList<qint64> ids;
        for (int i = 0; i < 40; ++i)
            ids.append(store.createChat().result());
        for (int i = 0; i < 30; ++i)
            store.saveFavourite(ids[i], true).waitForFinished();
        ChatListModel model(&store);
        QTRY_VERIFY(model.isLoaded());
        ChatListView chats(&model);
        chats.resize(360, 400);
        chats.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chats));
        QListView *list = chats.listView();
        QScrollBar *bar = list->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        list->scrollToBottom();
        QVERIFY(bar->value() > 0);
        model.setFilter(ChatListFilter::favourites);
        QTRY_VERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(list->indexAt(QPoint(10, 10)).row(), 0);
    }

    // The selected chat's row stands out from the list around it by at least 3:1 in either
    // appearance, measured on the pixels the row paints.
    void selectedRowStandsOut_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void selectedRowStandsOut() {
        QFETCH(bool, dark);
        const QPalette before = QApplication::palette();
        const auto restore = qScopeGuard([before] { QApplication::setPalette(before); });
        QPalette palette = before;
        palette.setColor(QPalette::Window, dark ? QColor(0x1e, 0x1f, 0x22) : QColor(Qt::white));
        QApplication::setPalette(palette);
        const QColor list = NamedColor::color(QStringLiteral("v2b1"));
        QStandardItemModel rows;
        auto *item = new QStandardItem;
        item->setData(int(ChatListModel::RowKind::chat), ChatListModel::RowKindRole);
        item->setData(QStringLiteral("A chat"), ChatListModel::TitleRole);
        item->setData(true, ChatListModel::SelectedRole);
        rows.appendRow(item);
        ChatListRowDelegate delegate(nullptr);
        QImage image(300, 64, QImage::Format_ARGB32);
        image.fill(list);
        {
            QPainter painter(&image);
            QStyleOptionViewItem option;
            option.rect = image.rect();
            delegate.paint(&painter, option, rows.index(0, 0));
        }
        // Inside the row's top edge, against the list just above it.
        const QColor edge = image.pixelColor(150, 3);
        const QColor around = image.pixelColor(150, 0);
        QCOMPARE(around, list);
        const auto luminance = [](const QColor &c) {
            const auto channel = [](qreal v) {
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
                   0.0722 * channel(c.blueF());
        };
        const qreal a = luminance(edge), b = luminance(around);
        const qreal ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
        QVERIFY2(ratio >= 3.0,
                 qPrintable(QString("%1 on %2: %3").arg(edge.name(), around.name()).arg(ratio)));
    }

    // Choosing another appearance repaints the side column behind the chat's settings at once.
    // With a chat the column shows around the chat's settings, which have no background.
    void theSideColumnFollowsTheAppearance_data() {
        QTest::addColumn<bool>("withChat");
        QTest::newRow("no chat") << false;
        QTest::newRow("a chat's settings") << true;
    }
    void theSideColumnFollowsTheAppearance() {
        QFETCH(bool, withChat);
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        TavrinApp::installPlatformHooks();
        settings().generalCofig().setColorTheme(AppSettings::ColorTheme::light);
        const qint64 id = withChat ? m_store->createChat().result() : 0;
        ContentView view(m_store.get(), settings(), m_services);
        view.resize(1200, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        if (withChat) {
            ChatListModel &list = *view.chatListModel();
            QTRY_VERIFY(list.isLoaded());
            list.select(list.rowOf(id));
            QTRY_VERIFY(view.sidePane()->settingsView());
        }
        QWidget *column = view.sidePane()->parentWidget();
        auto edge = [column] {
            const QImage image = column->grab().toImage();
            return image.pixelColor(2, image.height() / 2); // left of the sections
        };
        const QString v2b1 = QStringLiteral("v2b1");
        QCOMPARE(edge(), NamedColor::color(v2b1, NamedColor::Appearance::light));
        const auto restore = qScopeGuard([] {
            settings().generalCofig().setColorTheme(AppSettings::ColorTheme::system);
            AppSettings::setAppearanceHook({});
        });
        settings().generalCofig().setColorTheme(AppSettings::ColorTheme::dark);
        // The palette reaches the widgets through the event loop.
        QTRY_COMPARE(edge(), NamedColor::color(v2b1, NamedColor::Appearance::dark));
    }

    // The chat's settings stay in place from chat to chat: the unfolded $PATH stays unfolded, and
    // what was typed in the last second goes into the chat shown until then.
    void theSidePaneStaysInPlaceAcrossChats() {
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        const qint64 first = m_store->createChat().result();
        const qint64 second = m_store->createChat().result();
        ContentView view(m_store.get(), settings(), m_services);
        view.resize(1400, 900);
        view.show();
        ChatListModel &list = *view.chatListModel();
        QTRY_VERIFY(list.isLoaded());
        list.select(list.rowOf(first));
        QTRY_VERIFY(view.viewModel().chat());
        const std::shared_ptr<Chat> firstChat = view.viewModel().chat();
        QPointer<ChatSettingsView> pane =
            qobject_cast<ChatSettingsView *>(view.sidePane()->settingsView());
        QVERIFY(pane);
        pane->pathFoldButton()->click();
        pane->maxOutputField()->lineEdit()->insert("321");

        list.select(list.rowOf(second));
        QTRY_VERIFY(view.viewModel().chat() != firstChat);
        QVERIFY(pane);
        QCOMPARE(view.sidePane()->settingsView(), pane.data());
        QCOMPARE(pane->chat(), view.viewModel().chat());
        QCOMPARE(pane->pathFoldButton()->symbol(), QStringLiteral("chevron.up"));
        QCOMPARE(firstChat->config().chat.maxOutput, qint64(321));
        QCOMPARE(pane->maxOutputField()->text(),
                 LimitText::fromValue(view.viewModel().chat()->config().chat.maxOutput));
    }

    // Keeping a temporary chat keeps the settings typed into its side pane a moment before.
    void keepingATemporaryChatKeepsItsLatestSettings() {
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        ContentView view(m_store.get(), settings(), m_services);
        view.resize(1400, 900);
        view.show();
        NotificationCenter::defaultCenter().post(ContentView::newChatNotification, true);
        QTRY_VERIFY(view.viewModel().chat());
        const std::shared_ptr<Chat> temporary = view.viewModel().chat();
        auto *pane = qobject_cast<ChatSettingsView *>(view.sidePane()->settingsView());
        QVERIFY(pane);
        pane->maxOutputField()->lineEdit()->insert("654");

        NotificationCenter::defaultCenter().post(ContentView::makeChatPersistantNotification,
                                                 QVariant::fromValue(temporary));
        QTRY_VERIFY(view.viewModel().selectedChat() &&
                    view.viewModel().selectedChat()->identifier.has_value());
        QCOMPARE(view.viewModel().chat(), temporary);
        QCOMPARE(view.viewModel().chat()->config().chat.maxOutput, qint64(654));
        // The store has them too.
        const std::shared_ptr<Chat> stored =
            awaitTask(m_store->openChat(*view.viewModel().selectedChat()->identifier));
        QVERIFY(stored);
        QCOMPARE(stored->config().chat.maxOutput, qint64(654));
    }

    // Two chat windows: "Keep" on the temporary chat of one stores it once, in that window; the
    // other window stays on its chat.
    void keepIsTheBusinessOfOneWindow() {
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        Chat stored;
        stored.appendMessage(std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, "Hi"));
        const PersistentIdentifier id{m_store->keep(stored).result()};
        ContentView keeping(m_store.get(), settings(), m_services);
        ContentView other(m_store.get(), settings(), m_services);
        for (ContentView *view : {&keeping, &other}) {
            view->resize(1200, 800);
            view->show();
            QVERIFY(QTest::qWaitForWindowExposed(view));
        }
        other.viewModel().setSelectedChat(ChatSelection{id});
        QTRY_VERIFY(other.viewModel().chat() && !other.viewModel().isLoading());
        const std::shared_ptr<Chat> otherChat = other.viewModel().chat();
        keeping.viewModel().setSelectedChat(ChatSelection{});
        QTRY_VERIFY(keeping.toolbar() && keeping.toolbar()->keepButton()->isVisible());
        const std::shared_ptr<Chat> temporary = keeping.viewModel().chat();
        const qint64 chats = m_store->chatCount().result();

        QTest::mouseClick(keeping.toolbar()->keepButton(), Qt::LeftButton);
        QTRY_VERIFY(keeping.viewModel().selectedChat() &&
                    keeping.viewModel().selectedChat()->identifier.has_value() &&
                    !keeping.viewModel().isLoading());
        QCOMPARE(keeping.viewModel().chat(), temporary);
        // Read after whatever the click asked of the store.
        m_store->drain();
        QCOMPARE(m_store->chatCount().result(), chats + 1);
        QCOMPARE(other.viewModel().chat(), otherChat);
        QCOMPARE(other.viewModel().selectedChat(), std::optional<ChatSelection>(ChatSelection{id}));
    }

    void aKeyAtStartShowsNoGate() {
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::google, "AIza-key");
        ContentView view(m_store.get(), settings(), m_services);
        view.show();
        QVERIFY(!view.showsGate());
        // Nor is it made: a start with a key does not pay for it.
        QVERIFY(!view.findChild<QLabel *>(QStringLiteral("gateText")));
        // Removing the key later does not bring the gate back by itself.
        clearKeys();
        QVERIFY(!view.showsGate());
    }

    // A window that opens on the last chat, which has two messages and no title yet (its title
    // request failed, offline): the window asks no service for anything, and no alert shows.
    void aWindowOpeningOnAChatWithoutTitleSendsNothing() {
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        Chat stored;
        stored.appendMessage(std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, "Hi"));
        stored.appendMessage(
            std::make_shared<ChatMessage>(std::nullopt, ChatRole::assistant, "Hello"));
        const qint64 id = m_store->keep(stored).result();
        UserDefaults::setJSONValue(PersistentIdentifier{id}.toJson(),
                                   ContentViewModel::lastSelectedChatKey);
        int asked = 0;
        const AppServices services(ServiceLookup{
            [&asked](const QString &, const AIService::Config &) -> std::unique_ptr<AIChatService> {
                ++asked;
                return nullptr;
            },
            {},
            {}});
        for (int window = 0; window < 2; ++window) {
            ContentView view(m_store.get(), settings(), services);
            view.resize(1200, 800);
            view.show();
            QTRY_VERIFY(view.viewModel().chat() && view.chatView()->chat());
            QCOMPARE(view.chatView()->chat()->messages().size(), 2);
            QCOMPARE(asked, 0);
            QVERIFY(!view.chatView()->errorAlert());
        }
    }

    void newChatNotificationSelectsByItsObject_data() {
        QTest::addColumn<QVariant>("object");
        QTest::addColumn<bool>("temporary");
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("no object") << QVariant() << false;
        QTest::newRow("not a Boolean") << QVariant(QStringLiteral("true")) << false;
    }
    void newChatNotificationSelectsByItsObject() {
        QFETCH(QVariant, object);
        QFETCH(bool, temporary);
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        ContentView view(m_store.get(), settings(), m_services);
        view.show();
        NotificationCenter::defaultCenter().post(ContentView::newChatNotification, object);
        QTRY_VERIFY(view.viewModel().selectedChat().has_value());
        QCOMPARE(!view.viewModel().selectedChat()->identifier.has_value(), temporary);
        // The new chat is the one the chat view shows.
        QTRY_VERIFY(view.viewModel().chat());
        QVERIFY(view.chatView() && view.chatView()->isVisible());
        QCOMPARE(view.chatView()->chat(), view.viewModel().chat());
    }

    void listSelectionShowsTheChatAndItsSidePane() {
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        const qint64 id = m_store->createChat().result();
        ContentView view(m_store.get(), settings(), m_services);
        QList<std::shared_ptr<Chat>> madeFor;
        view.setChatSettingsFactory([&madeFor](const std::shared_ptr<Chat> &chat, QWidget *parent) {
            madeFor.append(chat);
            return new QWidget(parent);
        });
        view.resize(1400, 900);
        view.show();
        ChatListModel &list = *view.chatListModel();
        QTRY_VERIFY(list.isLoaded());
        const int row = list.rowOf(id);
        QVERIFY(row > 0);
        list.select(row);
        QTRY_VERIFY(view.viewModel().chat());
        QCOMPARE(view.chatView()->chat(), view.viewModel().chat());
        QCOMPARE(view.sidePane()->chat(), view.viewModel().chat());
        QCOMPARE(madeFor, QList<std::shared_ptr<Chat>>{view.viewModel().chat()});
        QVERIFY(list.index(row).data(ChatListModel::SelectedRole).toBool());
        // The toolbar sits in the chat view's top bar, for this chat.
        QCOMPARE(view.toolbar()->chat(), view.viewModel().chat());
        // A star flipped on the row shows on the open chat's toolbar too.
        QVERIFY(!view.viewModel().chat()->isFavourite());
        list.toggleFavourite(row);
        QVERIFY(view.viewModel().chat()->isFavourite());
        QVERIFY(list.index(row).data(ChatListModel::IsFavouriteRole).toBool());
        list.toggleFavourite(row);
        QVERIFY(!view.viewModel().chat()->isFavourite());
        // Deleting the shown chat from its row clears the selection.
        list.deleteChat(row);
        QVERIFY(!view.viewModel().selectedChat());
        QVERIFY(!view.viewModel().chat());
        QTRY_COMPARE(list.rowOf(id), -1);
    }

    // Deleting a chat from the list leaves the window with no chat, whichever chat it showed,
    // but for one that leaving would lose something of: a temporary chat with messages (it is
    // stored nowhere), or a chat whose reply still comes in.
    void deletingFromTheListLeavesNoChatButOneThatWouldBeLost_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a stored chat") << "stored" << false;
        QTest::newRow("an empty temporary chat") << "temporary" << false;
        QTest::newRow("a temporary chat with messages") << "temporary with messages" << true;
        QTest::newRow("a stored chat whose reply comes in") << "replying" << true;
    }
    void deletingFromTheListLeavesNoChatButOneThatWouldBeLost() {
        QFETCH(QString, shown);
        QFETCH(bool, kept);
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        FakeHttpServer server;
        QVERIFY(server.listen());
        // Every request is answered with a reply that waits to be let go.
        server.setResponder([](const FakeHttpServer::Request &) {
            FakeHttpServer::Reply reply = FakeHttpServer::Reply::stream(
                "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hel\"}}]}\n\n", 1024);
            reply.pieces.append({"data: [DONE]\n\n", 0, true});
            return reply;
        });
        const QUrl url = server.url();
        const AppServices services(
            ServiceLookup{[url](const QString &model, const AIService::Config &config) {
                              return std::unique_ptr<AIChatService>(new OpenAI::ChatService(
                                  QStringLiteral("sk-test"), model, config, url));
                          },
                          {},
                          {}});
        const qint64 stored = m_store->createChat().result();
        const qint64 other = m_store->createChat().result();
        ContentView view(m_store.get(), settings(), services);
        view.resize(1400, 900);
        view.show();
        ChatListModel &list = *view.chatListModel();
        QTRY_VERIFY(list.isLoaded());
        if (shown.startsWith(QLatin1String("temporary")))
            NotificationCenter::defaultCenter().post(ContentView::newChatNotification, true);
        else
            list.select(list.rowOf(stored));
        QTRY_VERIFY(view.viewModel().chat() && view.chatView() &&
                    view.chatView()->chat() == view.viewModel().chat());
        const std::shared_ptr<Chat> chat = view.viewModel().chat();
        if (shown == QLatin1String("temporary with messages")) {
            chat->appendMessage(std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, "Hi"));
        } else if (shown == QLatin1String("replying")) {
            ChatConfig config = chat->config();
            config.chat.model = QStringLiteral("gpt-4o");
            chat->setConfig(config);
            view.chatView()->viewModel()->send(QStringLiteral("Hi"), nullptr);
            QTRY_VERIFY(view.chatView()->viewModel()->isChatLoading());
        }
        const auto endReply = qScopeGuard([&] {
            server.release();
            QTRY_VERIFY(!view.chatView()->viewModel()->isChatLoading());
        });

        list.deleteChat(list.rowOf(other));
        QTRY_COMPARE(list.rowOf(other), -1);
        if (kept) {
            QVERIFY(view.viewModel().selectedChat());
            QCOMPARE(view.viewModel().chat(), chat);
            QVERIFY(view.chatView()->isVisible());
        } else {
            QVERIFY(!view.viewModel().selectedChat());
            QVERIFY(!view.viewModel().chat());
            QVERIFY(!view.chatView()->isVisible());
        }
    }

    // The control that has the keyboard goes off the screen: a title field whose rename ends,
    // "Keep" once the chat is kept. The keyboard goes back where the user was, or to the prompt,
    // never on to the next button of the chain (a message's copy button, which the next Return
    // presses). The title sits above the messages, whose buttons come next in the chain.
    void keyboardStaysOffTheButtonsWhenItsControlGoes_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("before");
        const auto row = [](const char *name, const char *how, const char *before) {
            QTest::newRow(name) << QString::fromLatin1(how) << QString::fromLatin1(before);
        };
        row("rename by Return, from the prompt", "Return", "prompt");
        row("rename by Escape, from the prompt", "Escape", "prompt");
        row("rename by a click on confirm", "confirm", "prompt");
        row("rename by a click on cancel", "cancel", "prompt");
        row("rename by Return, from the new-chat button", "Return", "new chat");
        row("rename by Return, the keyboard nowhere before", "Return", "nowhere");
        row("Keep by Space", "Keep", "Keep");
        row("a message deleted by its own button", "delete", "message");
    }
    void keyboardStaysOffTheButtonsWhenItsControlGoes() {
        QFETCH(QString, how);
        QFETCH(QString, before);
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        m_store->createChat().result(); // the list has a row
        // No provider is ever asked: the chat has its title, and there is no service to ask.
        const AppServices services(ServiceLookup{
            [](const QString &, const AIService::Config &) -> std::unique_ptr<AIChatService> {
                return nullptr;
            },
            {},
            {}});
        ContentView view(m_store.get(), settings(), services);
        view.resize(1400, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTRY_VERIFY(view.chatListModel()->isLoaded());
        NotificationCenter::defaultCenter().post(ContentView::newChatNotification, true);
        QTRY_VERIFY(view.viewModel().chat() && view.chatView() &&
                    view.chatView()->chat() == view.viewModel().chat());
        const std::shared_ptr<Chat> chat = view.viewModel().chat();
        chat->setTitle(QStringLiteral("Greetings"));
        chat->setMessages(
            {std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, "Hi"),
             std::make_shared<ChatMessage>(std::nullopt, ChatRole::assistant, "Hello.")});
        QPlainTextEdit *prompt = view.chatView()->promptBar()->editor();
        EditableTitle *title = view.toolbar()->title();
        QWidget *expected = before == QLatin1String("new chat")
                                ? static_cast<QWidget *>(view.toolbar()->newChatButton())
                                : static_cast<QWidget *>(prompt);
        if (before == QLatin1String("Keep")) {
            TextButton *keep = view.toolbar()->keepButton();
            QTRY_VERIFY(keep->isVisible());
            keep->setFocus(Qt::TabFocusReason);
            QTest::keyClick(keep, Qt::Key_Space);
            QTRY_VERIFY(view.viewModel().chat() && view.viewModel().chat()->persistantBacking());
            QTRY_VERIFY(!view.toolbar()->keepButton()->isVisible());
            QVERIFY(!view.chatView()->errorAlert());
            QCOMPARE(QApplication::focusWidget(), expected);
            return;
        }
        if (before == QLatin1String("message")) {
            // Tab reaches the message's buttons; Space on its trash deletes the message, and
            // its row goes with the button.
            QTRY_COMPARE(view.findChildren<UserMessageHoverMenu *>().size(), 1);
            const QList<QAbstractButton *> buttons = view.findChildren<UserMessageHoverMenu *>()
                                                         .first()
                                                         ->findChildren<QAbstractButton *>();
            QCOMPARE(buttons.size(), 2);
            buttons[1]->setFocus(Qt::TabFocusReason);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(buttons[1]));
            QTest::keyClick(buttons[1], Qt::Key_Space);
            QTRY_COMPARE(chat->messages().size(), 1);
            QTRY_VERIFY(view.findChildren<UserMessageHoverMenu *>().isEmpty());
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(prompt));
            return;
        }
        if (before == QLatin1String("nowhere")) {
            if (QWidget *focus = QApplication::focusWidget())
                focus->clearFocus();
        } else {
            QTRY_VERIFY(expected->isVisible());
            expected->setFocus(Qt::MouseFocusReason);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
        QTest::mouseClick(title->pencilButton(), Qt::LeftButton);
        QVERIFY(title->isEditing());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(title->field()));
        QTest::keyClick(title->field(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(title->field(), QStringLiteral("Mine"));
        if (how == QLatin1String("Return"))
            QTest::keyClick(title->field(), Qt::Key_Return);
        else if (how == QLatin1String("Escape"))
            QTest::keyClick(title->field(), Qt::Key_Escape);
        else if (how == QLatin1String("confirm"))
            QTest::mouseClick(title->confirmButton(), Qt::LeftButton);
        else
            QTest::mouseClick(title->cancelButton(), Qt::LeftButton);
        QVERIFY(!title->isEditing());
        const bool renamed = how == QLatin1String("Return") || how == QLatin1String("confirm");
        QCOMPARE(chat->title(), std::optional<QString>(renamed ? QStringLiteral("Mine")
                                                               : QStringLiteral("Greetings")));
        QCOMPARE(QApplication::focusWidget(), expected);
    }

    // A star flipped on a row in one window reaches the chat where another window shows it:
    // its toolbar star follows, and the flag it holds is the one stored.
    void aStarFlippedInOneWindowShowsInTheOther() {
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        const qint64 shownHere = m_store->createChat().result();
        const qint64 shownThere = m_store->createChat().result();
        ContentView here(m_store.get(), settings(), m_services);
        ContentView there(m_store.get(), settings(), m_services);
        for (ContentView *view : {&here, &there}) {
            view->resize(1400, 900);
            view->show();
            QTRY_VERIFY(view->chatListModel()->isLoaded());
        }
        here.chatListModel()->select(here.chatListModel()->rowOf(shownHere));
        there.chatListModel()->select(there.chatListModel()->rowOf(shownThere));
        QTRY_VERIFY(here.viewModel().chat() && there.viewModel().chat());
        QVERIFY(!there.viewModel().chat()->isFavourite());

        here.chatListModel()->toggleFavourite(here.chatListModel()->rowOf(shownThere));
        QVERIFY(there.viewModel().chat()->isFavourite());
        QVERIFY(!here.viewModel().chat()->isFavourite());
        QTRY_VERIFY(m_store->chatListEntry(shownThere).result()->isFavourite);
    }

    // However narrow the window is made, with any columns docked, the chat keeps a prompt to
    // type in: the paperclip, the text and the send button side by side, none over another.
    void narrowWindowKeepsRoomToType_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("right");
        QTest::newRow("900, both docked") << 900 << true << true;
        QTest::newRow("900, the list docked") << 900 << true << false;
        QTest::newRow("700, the side pane docked") << 700 << false << true;
        QTest::newRow("500, none docked") << 500 << false << false;
        QTest::newRow("300, none docked") << 300 << false << false;
    }
    void narrowWindowKeepsRoomToType() {
        QFETCH(int, width);
        QFETCH(bool, left);
        QFETCH(bool, right);
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        ContentView view(m_store.get(), settings(), m_services);
        view.resize(1400, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        NotificationCenter::defaultCenter().post(ContentView::newChatNotification, QVariant(true));
        QTRY_VERIFY(view.chatView() && view.chatView()->isVisible());
        view.splitView()->stateModel()->setLeftExpanded(left);
        view.splitView()->stateModel()->setRightExpanded(right);
        view.resize(width, 800);
        // Settled: the columns have slid to where they dock.
        QTRY_COMPARE(view.chatView()->width(),
                     view.splitView()->width() - 340 * (int(left) + int(right)));
        PromptBarView *bar = view.chatView()->promptBar();
        QTRY_VERIFY(bar->isVisible());
        const QRect attach = bar->attachmentButton()->geometry();
        const QRect editor = bar->editor()->geometry();
        const QRect send = bar->sendButton()->geometry();
        const QString shown = QStringLiteral("window %1, bar %2: paperclip %3-%4, text %5-%6, "
                                             "send %7-%8")
                                  .arg(view.width())
                                  .arg(bar->width())
                                  .arg(attach.left())
                                  .arg(attach.right())
                                  .arg(editor.left())
                                  .arg(editor.right())
                                  .arg(send.left())
                                  .arg(send.right());
        QVERIFY2(bar->width() >= 240, qPrintable(shown));
        QVERIFY2(attach.right() < editor.left() && editor.right() < send.left(), qPrintable(shown));
        QVERIFY2(editor.width() >= 150, qPrintable(shown));
        QVERIFY2(send.right() < bar->width(), qPrintable(shown));
        // The window gave way to its minimum, the columns stayed as they were.
        QCOMPARE(view.splitView()->stateModel()->leftExpanded(), left);
        QCOMPARE(view.splitView()->stateModel()->rightExpanded(), right);
    }

    // Both panels stored docked: a narrow window keeps them docked together where its screen
    // has room (the offscreen screen, 800 wide, has room for one), and both stay stored docked.
    void storedDockingInANarrowWindow_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("right");
        QTest::newRow("1000: both stored, the left shown") << 1000 << true << false;
        QTest::newRow("1400: both stored, both docked") << 1400 << true << true;
    }
    void storedDockingInANarrowWindow() {
        QFETCH(int, width);
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
        UserDefaults::setBoolValue(SlideSplitView::leftExpandedKey, true);
        UserDefaults::setBoolValue(SlideSplitView::rightExpandedKey, true);
        ContentView view(m_store.get(), settings(), m_services);
        view.resize(width, 800);
        view.show();
        QTRY_COMPARE(view.splitView()->width(), width);
        QTEST(view.splitView()->stateModel()->leftExpanded(), "left");
        QTEST(view.splitView()->stateModel()->rightExpanded(), "right");
        QVERIFY(UserDefaults::boolValue(SlideSplitView::leftExpandedKey, false));
        QVERIFY(UserDefaults::boolValue(SlideSplitView::rightExpandedKey, false));
    }
};

QTEST_MAIN(tst_ContentView)
#include "tst_ContentView.moc"
