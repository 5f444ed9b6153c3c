#include "app/AppServices.h"
#include "app/ChatListModel.h"
#include "app/ContentView.h"
#include "app/ContentViewModel.h"
#include "app/MainWindow.h"
#include "app/StoreChats.h"
#include "app/TavrinApp.h"
#include "app/UserDefaults.h"
#include "core/chat/Chat.h"
#include "core/settings/AppSettings.h"
#include "store/ChatStore.h"
#include "store/StoreFixture.h"
#include "support/AwaitTask.h"
#include "support/FakeEmbeddings.h"
#include "support/TestMain.h"
#include "ui/chat/ChatWindowToolbar.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/SecondaryWindow.h"
#include "ui/knowledge/ChatKnowledgeViewModel.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QWindow>

#include <QCoroTask>

// The changes the user makes while the store's file refuses writes: from the chat list as from
// the chat itself, they wait and are made once the file takes them, the list shows them
// meanwhile, and what cannot wait is said to the user in the window in front. A chat kept while
// the store waits, or while a file is being added to it, keeps what comes meanwhile.
namespace {

// Another program holds the store's write lock (a backup, a browsing tool), so the file takes no
// write while it lasts: each write waits out the busy timeout and is refused, as on a full disk.
// The page limit cannot stand in for this: a star or a deletion needs no page the file lacks.
class OtherProgramsLock final {
public:
    explicit OtherProgramsLock(const QString &path) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("BEGIN EXCLUSIVE")));
        m_held = true;
    }
    ~OtherProgramsLock() { release(); }
    void release() {
        if (!std::exchange(m_held, false))
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(name);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

private:
    static inline const QString name = QStringLiteral("other-program");
    bool m_held = false;
};

std::shared_ptr<ChatMessage> userMessage(const QString &content, int second,
                                         ChatRole role = ChatRole::user) {
    return std::make_shared<ChatMessage>(std::nullopt, role, content, false, at(second));
}

void waitLoaded(ChatListModel &model) {
    QTRY_VERIFY(model.isLoaded());
}

QVariant rowData(const ChatListModel &model, qint64 chatId, int role) {
    const int row = model.rowOf(chatId);
    return row < 0 ? QVariant() : model.index(row).data(role);
}

bool waits(ChatStore &store, qint64 chatId) {
    return store.unsaved().chatIds.contains(chatId);
}

// Fills the store to its last byte: the page limit holds the file at its size, and chats are
// made until the pages it has take no more.
void fillUp(ChatStore &store) {
    fillTheDisk(store);
    for (int made = 0; made < 1000; ++made) {
        try {
            store.createChat().waitForFinished();
        } catch (const StoreError &) {
            return;
        }
    }
    QFAIL("The store took every chat");
}

// The visible message boxes, with the window each is shown over.
QList<QMessageBox *> shownBoxes() {
    QList<QMessageBox *> boxes;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible())
            boxes.append(box);
    return boxes;
}

} // namespace

class tst_ChangesThatWait final : public QObject {
    Q_OBJECT

    AppServices m_services;

    static AppSettings &settings() { return AppSettings::shared(); }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        awaitTask(settings().loadApiKeys());
        settings().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-key");
    }
    void init() { UserDefaults::standard()->clear(); }
    // A box whose window went first is hidden, not gone.
    void cleanup() {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(top))
                delete top;
    }

    // A star or a deletion given on the row of a chat no window shows, while the file refuses
    // writes: the row shows it at once, the change waits, and it is made once the file takes
    // writes again; the file keeps it after the store is opened again.
    void aListChangeOfAChatNotOpenLandsOnceTheFileTakesIt_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("star") << "star";
        QTest::newRow("delete") << "delete";
    }
    void aListChangeOfAChatNotOpenLandsOnceTheFileTakesIt() {
        QFETCH(QString, change);
        StoreFixture f;
        const qint64 shown = result(f.store().createChat());
        const qint64 other = result(f.store().createChat());
        ChatListModel model(&f.store());
        waitLoaded(model);
        const bool star = change == QLatin1String("star");
        {
            OtherProgramsLock lock(f.path());
            if (star)
                model.toggleFavourite(model.rowOf(other));
            else
                model.deleteChat(model.rowOf(other));
            if (star)
                QVERIFY(rowData(model, other, ChatListModel::IsFavouriteRole).toBool());
            else
                QCOMPARE(model.rowOf(other), -1);
            QTRY_VERIFY_WITH_TIMEOUT(waits(f.store(), other), 20000);
            if (star)
                QVERIFY(rowData(model, other, ChatListModel::IsFavouriteRole).toBool());
            else
                QCOMPARE(model.rowOf(other), -1);
        }
        // The file takes writes again: the next store operation makes the change.
        f.store().drain();
        QVERIFY(!waits(f.store(), other));
        QTRY_COMPARE(model.rowOf(other) >= 0, star);
        if (star)
            QTRY_VERIFY(rowData(model, other, ChatListModel::IsFavouriteRole).toBool());
        QVERIFY(model.rowOf(shown) >= 0);

        f.close();
        if (star)
            QCOMPARE(
                f.scalar(QStringLiteral("SELECT is_favourite FROM chats WHERE id = %1").arg(other))
                    .toInt(),
                1);
        else
            QCOMPARE(f.scalar(QStringLiteral("SELECT count(*) FROM chats WHERE id = %1").arg(other))
                         .toInt(),
                     0);
        f.reopen();
        ChatListModel reopened(&f.store());
        waitLoaded(reopened);
        QCOMPARE(reopened.rowOf(other) >= 0, star);
        if (star)
            QVERIFY(rowData(reopened, other, ChatListModel::IsFavouriteRole).toBool());
    }

    // A chat renamed, starred and given a prompt while the disk is full: its row, in a list that
    // was open and in one opened meanwhile (another window, or the same one opened again after
    // the chat's window closed), shows the new title, the new prompt and the star, not what the
    // file still holds; once the space is back the file holds the same.
    void theListShowsTheLiveChatWhileItsChangesWait() {
        StoreFixture f;
        ChatStore &store = f.store();
        const qint64 id = result(store.createChat());
        std::shared_ptr<Chat> chat =
            QCoro::waitFor(StoreChats(&store).openChat(PersistentIdentifier{id}));
        QVERIFY(chat);
        chat->setTitle(QStringLiteral("Before"));
        chat->appendMessage(userMessage(QStringLiteral("Stored prompt"), 1));
        store.drain();
        ChatListModel before(&store);
        waitLoaded(before);
        QCOMPARE(rowData(before, id, ChatListModel::TitleRole).toString(), "Before");

        fillTheDisk(store);
        const QString prompt = QStringLiteral("Waiting prompt ") + QString(20000, u'x');
        chat->appendMessage(userMessage(prompt, 2)); // needs new pages: the file refuses it
        chat->setTitle(QStringLiteral("After"));
        chat->setIsFavourite(true);
        store.drain();
        QVERIFY(waits(store, id));

        const QString shownPrompt = prompt.left(ChatListModel::lastUserMessageKeptLength);
        const auto showsTheLiveChat = [&](const ChatListModel &model) {
            QTRY_COMPARE(rowData(model, id, ChatListModel::TitleRole).toString(), "After");
            QCOMPARE(rowData(model, id, ChatListModel::LastUserMessageRole).toString(),
                     shownPrompt);
            QVERIFY(rowData(model, id, ChatListModel::IsFavouriteRole).toBool());
        };
        showsTheLiveChat(before);
        if (QTest::currentTestFailed())
            return;
        {
            ChatListModel opened(&store);
            waitLoaded(opened);
            showsTheLiveChat(opened);
            if (QTest::currentTestFailed())
                return;
        }
        // The chat's window closes: the store keeps the chat while its changes wait.
        const QPointer<Chat> held(chat.get());
        chat.reset();
        QVERIFY(held);
        {
            ChatListModel reopened(&store);
            waitLoaded(reopened);
            showsTheLiveChat(reopened);
            if (QTest::currentTestFailed())
                return;
        }
        // Renamed again with the list open, it follows.
        store.liveChats().find(PersistentIdentifier{id})->setTitle(QStringLiteral("Again"));
        QTRY_COMPARE(rowData(before, id, ChatListModel::TitleRole).toString(), "Again");

        freeSpace(store);
        store.drain();
        QVERIFY(!waits(store, id));
        const std::optional<ChatListEntry> stored = result(store.chatListEntry(id));
        QVERIFY(stored);
        QCOMPARE(stored->title, std::optional<QString>(QStringLiteral("Again")));
        QVERIFY(stored->isFavourite);
        QTRY_COMPARE(rowData(before, id, ChatListModel::TitleRole).toString(), "Again");
        QVERIFY(rowData(before, id, ChatListModel::IsFavouriteRole).toBool());
    }

    // A store failure is said in an alert over the chat window in front, so the desktop keeps it
    // above that window when the user clicks into the window again.
    void aStoreAlertBelongsToTheChatWindowInFront() {
        QTemporaryDir dir;
        auto owned = std::make_unique<ChatStore>();
        owned->open(dir.filePath(QStringLiteral("store")));
        ChatStore *store = owned.get();
        TavrinApp app(std::move(owned), settings(), ServiceLookup{});
        auto *first = qobject_cast<MainWindow *>(app.windows().open(TavrinApp::mainWindowID));
        auto *second = qobject_cast<MainWindow *>(app.windows().open(TavrinApp::mainWindowID));
        QVERIFY(first && second);
        const auto closeWindows = qScopeGuard([first, second] {
            delete first;
            delete second;
        });
        // The window the user worked in last is in front, whichever opened first.
        for (MainWindow *window : {second, first}) {
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window));
        }

        store->enqueue([](StoreConnection &) { throw StoreError(QStringLiteral("disk full")); });
        QTRY_COMPARE(shownBoxes().size(), 1);
        QMessageBox *alert = shownBoxes().first();
        QVERIFY2(alert->text().contains(QStringLiteral("disk full")), qPrintable(alert->text()));
        QCOMPARE(SecondaryWindow::owner(alert), first);
        QCOMPARE(alert->windowHandle()->transientParent(), first->windowHandle());
    }

    // Another program holds the store's write lock: the chat list of a window opened meanwhile
    // lists every chat, and a chat not yet loaded opens with its messages, without a word of a
    // failure; only writes wait for the lock.
    void chatsReadOnWhileAnotherProgramHoldsTheWriteLock() {
        StoreFixture f;
        QList<qint64> chats;
        for (const QString &title : {QStringLiteral("Trip"), QStringLiteral("Recipes")}) {
            PersistantChat values;
            values.title = title;
            values.sortedMessages = {
                message(QStringLiteral("q"), QStringLiteral("user"), title + u'?', 1),
                message(QStringLiteral("a"), QStringLiteral("assistant"), title + u'!', 2)};
            chats.append(result(f.store().keep(values)));
        }
        QSignalSpy failed(&f.store(), &ChatStore::operationFailed);
        QSignalSpy unread(&f.store(), &ChatStore::readFailed);
        OtherProgramsLock lock(f.path());

        ContentView view(&f.store(), settings(), m_services);
        view.resize(1200, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        waitLoaded(*view.chatListModel());
        for (const qint64 id : std::as_const(chats))
            QVERIFY(view.chatListModel()->rowOf(id) >= 0);

        view.viewModel().setSelectedChat(ChatSelection{PersistentIdentifier{chats.last()}});
        QTRY_VERIFY(view.viewModel().chat());
        QCOMPARE(view.viewModel().chat()->messages().size(), 2);
        QCOMPARE(view.viewModel().chat()->messages().last()->content(),
                 std::optional<QString>("Recipes!"));
        QVERIFY(view.viewModel().selectedChat());
        QCOMPARE(view.viewModel().selectedChat()->identifier,
                 std::optional<PersistentIdentifier>(PersistentIdentifier{chats.last()}));
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 0);
        QCOMPARE(unread.count(), 0);
    }

    // A read that fails says what could not be read, not that a change was lost, and the chat
    // stays selected: it is not gone, and selecting it again reads it again.
    void aChatThatCannotBeReadIsSaidNotOpened() {
        QTemporaryDir dir;
        auto owned = std::make_unique<ChatStore>();
        owned->open(dir.filePath(QStringLiteral("store")));
        ChatStore *store = owned.get();
        PersistantChat values;
        values.title = QStringLiteral("Trip");
        values.sortedMessages = {
            message(QStringLiteral("q"), QStringLiteral("user"), QStringLiteral("Where?"), 1)};
        const qint64 id = result(store->keep(values));
        // A table the chat's read needs is gone: every read of a chat fails.
        result(store->enqueue([](StoreConnection &c) { c.run("DROP TABLE tool_calls"); }));
        TavrinApp app(std::move(owned), settings(), ServiceLookup{});
        auto *window = qobject_cast<MainWindow *>(app.windows().open(TavrinApp::mainWindowID));
        QVERIFY(window);
        const auto closeWindow = qScopeGuard([window] { delete window; });
        ContentViewModel &model = window->contentView()->viewModel();

        model.setSelectedChat(ChatSelection{PersistentIdentifier{id}});
        QTRY_COMPARE(shownBoxes().size(), 1);
        const QString said = shownBoxes().first()->text();
        QVERIFY2(said.startsWith(QStringLiteral("The chat could not be opened: ")),
                 qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("tool_calls")), qPrintable(said));
        // The box comes from the store's own news of the failure; the pane hears it as the read's
        // answer, which may come an event later.
        QTRY_VERIFY(!model.isLoading());
        QVERIFY(!model.chat());
        QVERIFY(model.selectedChat());
        QCOMPARE(model.selectedChat()->identifier,
                 std::optional<PersistentIdentifier>(PersistentIdentifier{id}));
    }

    // A chat list the store could not read says so, and is read whole at the next change: the
    // changed chat's row alone would stand for every chat.
    void aListThatCouldNotBeReadIsReadWholeAtTheNextChange() {
        StoreFixture f;
        const qint64 first = result(f.store().createChat());
        const qint64 second = result(f.store().createChat());
        QCoreApplication::processEvents(); // the news of the chats made, before any list
        const auto renameColumn = [&f](const char *sql) {
            result(f.store().enqueue([sql](StoreConnection &c) { c.run(sql); }));
        };
        // A column the list reads is missing for a while: reading the list fails.
        renameColumn("ALTER TABLE chats RENAME COLUMN last_user_message TO put_away");
        QSignalSpy unread(&f.store(), &ChatStore::readFailed);
        ChatListModel model(&f.store());
        QTRY_COMPARE(unread.count(), 1);
        QVERIFY2(
            unread[0][0].toString().startsWith(QStringLiteral("The chat list could not be read: ")),
            qPrintable(unread[0][0].toString()));
        QVERIFY(!model.isLoaded());

        renameColumn("ALTER TABLE chats RENAME COLUMN put_away TO last_user_message");
        result(f.store().saveTitle(second, QStringLiteral("Renamed")));
        waitLoaded(model);
        QVERIFY(model.rowOf(first) >= 0);
        QVERIFY(model.rowOf(second) >= 0);
        QCOMPARE(unread.count(), 1);
    }

    // New Chat and Keep on a full disk make nothing, and nothing waits to be made later: the
    // window says so, in words of its own rather than as a change that could not be saved, and
    // the temporary chat stays the temporary chat shown.
    void aChatTheStoreCannotMakeIsSaidNotMade_data() {
        QTest::addColumn<bool>("keep");
        QTest::newRow("New Chat") << false;
        QTest::newRow("Keep") << true;
    }
    void aChatTheStoreCannotMakeIsSaidNotMade() {
        QFETCH(bool, keep);
        StoreFixture f;
        ChatStore &store = f.store();
        ContentView view(&store, settings(), m_services);
        view.resize(1200, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        std::shared_ptr<Chat> temporary;
        if (keep) {
            view.viewModel().newChat(true);
            temporary = view.viewModel().chat();
            QVERIFY(temporary);
            temporary->appendMessage(userMessage(QString(20000, u'q'), 1));
        }
        fillUp(store);
        const qint64 chats = result(store.chatCount());
        QSignalSpy saidByTheStore(&store, &ChatStore::operationFailed);

        if (keep)
            view.viewModel().createNewChat(temporary);
        else
            view.viewModel().newChat(false);
        QTRY_COMPARE(shownBoxes().size(), 1);
        const QString said = shownBoxes().first()->text();
        const QString expected =
            keep ? ContentViewModel::keptChatNotMadeText : ContentViewModel::newChatNotMadeText;
        QVERIFY2(said.startsWith(expected.section(QStringLiteral("%1"), 0, 0)), qPrintable(said));
        QVERIFY2(said.endsWith(expected.section(QStringLiteral("%1"), 1)), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("full")), qPrintable(said));
        QCOMPARE(SecondaryWindow::owner(shownBoxes().first()), view.window());
        QCOMPARE(saidByTheStore.count(), 0);

        freeSpace(store);
        store.drain();
        QCOMPARE(result(store.chatCount()), chats);
        QCOMPARE(store.unsaved().changes, 0);
        if (keep) {
            QCOMPARE(view.viewModel().chat(), temporary);
            QVERIFY(view.viewModel().selectedChat() &&
                    !view.viewModel().selectedChat()->identifier);
        }
    }

    // "Keep" in the chat window while another program holds the store's write lock: the button
    // says the keep is under way and takes no second press, and a prompt sent meanwhile goes
    // with the chat. When the lock goes within the store's wait, the chat is stored once, with
    // it; when it outlasts the wait, the chat stays the temporary chat shown, with it.
    void aChatKeptWhileTheStoreWaitsKeepsWhatComesMeanwhile_data() {
        QTest::addColumn<bool>("lockGoes");
        QTest::newRow("the lock goes within the wait") << true;
        QTest::newRow("the lock outlasts the wait") << false;
    }
    void aChatKeptWhileTheStoreWaitsKeepsWhatComesMeanwhile() {
        QFETCH(bool, lockGoes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store"));
        ChatStore store;
        store.open(path, 1500);
        ContentView view(&store, settings(), m_services);
        view.resize(1200, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.viewModel().newChat(true);
        const std::shared_ptr<Chat> chat = view.viewModel().chat();
        QVERIFY(chat);
        // Named: a chat at two messages asks no model for a title.
        chat->setTitle(QStringLiteral("Questions"));
        chat->appendMessage(userMessage(QStringLiteral("First question"), 1));
        chat->appendMessage(userMessage(QStringLiteral("First answer"), 2, ChatRole::assistant));
        const qint64 chats = result(store.chatCount());
        TextButton *keep = view.toolbar()->keepButton();
        {
            OtherProgramsLock lock(path);
            keep->click();
            QVERIFY(keep->isVisibleTo(view.toolbar()));
            QVERIFY(!keep->isEnabled());
            QCOMPARE(keep->text(), ChatWindowToolbar::keepingText);
            QVERIFY(view.toolbar()->temporarySymbol()->isVisibleTo(view.toolbar()));
            keep->click();
            view.toolbar()->keep();
            // What the user sends while the store waits.
            chat->appendMessage(userMessage(QStringLiteral("Second question"), 3));
            if (lockGoes) {
                QTest::qWait(300);
                lock.release();
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(!shownBoxes().isEmpty(), 10000);
            }
        }
        if (lockGoes) {
            QTRY_VERIFY_WITH_TIMEOUT(view.viewModel().selectedChat() &&
                                         view.viewModel().selectedChat()->identifier,
                                     10000);
            QVERIFY(!keep->isVisibleTo(view.toolbar()));
        } else {
            QCOMPARE(shownBoxes().size(), 1);
            QVERIFY2(
                shownBoxes().first()->text().endsWith(QStringLiteral("the chat stays temporary.")),
                qPrintable(shownBoxes().first()->text()));
            QVERIFY(view.viewModel().selectedChat() &&
                    !view.viewModel().selectedChat()->identifier);
            QVERIFY(!chat->persistantBacking());
            QVERIFY(keep->isEnabled());
            QCOMPARE(keep->text(), ChatWindowToolbar::keepText);
        }
        QCOMPARE(view.viewModel().chat(), chat);
        QCOMPARE(chat->messages().size(), 3);
        QVERIFY(!view.viewModel().isLoading());
        store.drain();
        QCOMPARE(result(store.chatCount()), chats + (lockGoes ? 1 : 0));
        QCOMPARE(store.unsaved().changes, 0);
        if (lockGoes) {
            const std::optional<PersistantChat> stored =
                result(store.loadChat(view.viewModel().selectedChat()->identifier->rowID));
            QVERIFY(stored);
            QCOMPARE(stored->sortedMessages.size(), 3);
            QCOMPARE(stored->sortedMessages[2].content, QStringLiteral("Second question"));
        }
    }

    // A knowledge file still being added when its temporary chat is kept lands in the kept
    // chat, in the window and in the file, whatever the user does once the chat is kept: the
    // kept chat is then held by nothing but the file coming in.
    void aFileBeingAddedWhenTheChatIsKeptLandsInTheKeptChat_data() {
        QTest::addColumn<QString>("next");
        QTest::newRow("the kept chat still shown") << "stay";
        QTest::newRow("another chat shown") << "other";
        QTest::newRow("a new temporary chat") << "temporary";
        QTest::newRow("the window closed") << "close";
    }
    void aFileBeingAddedWhenTheChatIsKeptLandsInTheKeptChat() {
        QFETCH(QString, next);
        StoreFixture f;
        ChatStore &store = f.store();
        const PersistentIdentifier other{result(store.createChat())};
        auto view = std::make_unique<ContentView>(&store, settings(), m_services);
        view->resize(1200, 800);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        view->viewModel().newChat(true);
        std::weak_ptr<Chat> chat = view->viewModel().chat();
        QVERIFY(chat.lock());
        chat.lock()->appendMessage(userMessage(QStringLiteral("What do my notes say?"), 1));
        QTemporaryDir dir;
        const QString notes = dir.filePath(QStringLiteral("notes.txt"));
        {
            QFile file(notes);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("alpha beta gamma");
        }
        // The embedding is held until the user has moved on.
        FakeEmbeddings embeddings;
        embeddings.state->delayMs = 600000;
        ChatKnowledgeViewModel knowledge(chat.lock(), embeddings.lookup());
        knowledge.ingestPaths({notes});
        QTRY_COMPARE(embeddings.state->requests, 1);
        QCOMPARE(knowledge.loadingFiles(), QStringList{notes});

        view->toolbar()->keepButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            view->viewModel().selectedChat() && view->viewModel().selectedChat()->identifier, 5000);
        const PersistentIdentifier kept = *view->viewModel().selectedChat()->identifier;
        if (next == QLatin1String("other")) {
            view->viewModel().setSelectedChat(ChatSelection{other});
            QTRY_VERIFY(view->viewModel().selectedChat()->identifier == other);
        } else if (next == QLatin1String("temporary")) {
            view->viewModel().newChat(true);
            QTRY_VERIFY(view->viewModel().selectedChat() &&
                        !view->viewModel().selectedChat()->identifier);
        } else if (next == QLatin1String("close")) {
            view.reset();
        }
        if (view && next != QLatin1String("stay"))
            QTRY_VERIFY(view->viewModel().chat() && view->viewModel().chat() != chat.lock());
        embeddings.state->delayMs = 0;
        QTRY_VERIFY_WITH_TIMEOUT(knowledge.loadingFiles().isEmpty(), 5000);
        QVERIFY(!knowledge.errorMessage());
        store.drain();
        const std::optional<PersistantChat> stored = result(store.loadChat(kept.rowID));
        QVERIFY(stored);
        QCOMPARE(stored->documents.size(), 1);
        QCOMPARE(stored->documents.first().path, std::optional<QString>(notes));
        if (!view)
            return;
        // Back in the kept chat, the file is listed.
        view->viewModel().setSelectedChat(ChatSelection{kept});
        QTRY_VERIFY_WITH_TIMEOUT(view->viewModel().chat() && !view->viewModel().isLoading() &&
                                     view->viewModel().selectedChat()->identifier == kept,
                                 5000);
        QCOMPARE(view->viewModel().chat()->documents().size(), 1);
        QCOMPARE(view->viewModel().chat()->documents().first()->path(), notes);
    }

    // Another program holds the store's write lock. The user renames a chat or sends its first
    // prompt, then at once shows another chat (one another window shows, so it needs no read),
    // and comes back while the store still tries the change in the lock's wait: the chat is the
    // one the user left, not the file's older copy, and it is not removed as an empty chat. The
    // file holds the change once when the lock ends.
    void aChatLeftInTheStoresFirstWaitComesBackAsLeft_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("a rename") << "rename";
        QTest::newRow("a first prompt") << "prompt";
    }
    void aChatLeftInTheStoresFirstWaitComesBackAsLeft() {
        QFETCH(QString, change);
        const bool rename = change == QLatin1String("rename");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store"));
        ChatStore store;
        store.open(path, 1500);
        const PersistentIdentifier left{result(store.createChat())};
        const PersistentIdentifier other{result(store.createChat())};
        ContentViewModel otherWindow(&store);
        otherWindow.setSelectedChat(ChatSelection{other});
        QTRY_VERIFY(otherWindow.chat());
        ContentViewModel window(&store);
        window.setSelectedChat(ChatSelection{left});
        QTRY_VERIFY(window.chat());
        QSignalSpy checked(&window, &ContentViewModel::emptyChatChecked);
        {
            OtherProgramsLock lock(path);
            if (rename)
                window.chat()->setTitle(QStringLiteral("Renamed"));
            else
                window.chat()->appendMessage(userMessage(QStringLiteral("First prompt"), 1));
            window.setSelectedChat(ChatSelection{other});
            QTRY_COMPARE(window.chat(), otherWindow.chat());
            window.setSelectedChat(ChatSelection{left});
            QTRY_VERIFY(window.chat() && !window.isLoading());
            if (rename) {
                QCOMPARE(window.chat()->title(), std::optional<QString>("Renamed"));
            } else {
                QCOMPARE(window.chat()->messages().size(), 1);
                QCOMPARE(window.chat()->messages().first()->content(),
                         std::optional<QString>("First prompt"));
            }
            QTRY_VERIFY_WITH_TIMEOUT(waits(store, left.rowID), 10000);
        }
        store.drain();
        QCOMPARE(store.unsaved().changes, 0);
        QTRY_COMPARE(checked.count(), 1);
        QCOMPARE(checked.first().at(1).toBool(), false);
        const std::optional<PersistantChat> stored = result(store.loadChat(left.rowID));
        QVERIFY(stored);
        if (rename) {
            QCOMPARE(stored->title, std::optional<QString>("Renamed"));
        } else {
            QCOMPARE(stored->sortedMessages.size(), 1);
            QCOMPARE(stored->sortedMessages.first().content, QStringLiteral("First prompt"));
        }
    }

    // Another program holds the store's write lock, and a change the user just made waits for it
    // in its first try: a chat clicked meanwhile opens with its messages at once, without a word
    // of a failure, while the change still waits. The change lands once the lock ends.
    void aChatClickedWhileAChangeWaitsForTheLockOpensAtOnce_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("a first prompt") << "prompt";
        QTest::newRow("a star in the list") << "star";
    }
    void aChatClickedWhileAChangeWaitsForTheLockOpensAtOnce() {
        QFETCH(QString, change);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store"));
        ChatStore store;
        // Far longer than the test may take: opening a chat must not wait it out.
        store.open(path, 600000);
        const PersistentIdentifier fresh{result(store.createChat())};
        PersistantChat values;
        values.title = QStringLiteral("Trip");
        values.sortedMessages = {
            message(QStringLiteral("q"), QStringLiteral("user"), QStringLiteral("Where?"), 1),
            message(QStringLiteral("a"), QStringLiteral("assistant"), QStringLiteral("Rome"), 2)};
        const PersistentIdentifier trip{result(store.keep(values))};
        values.title = QStringLiteral("Recipes");
        const PersistentIdentifier recipes{result(store.keep(values))};
        ChatListModel list(&store);
        waitLoaded(list);
        ContentViewModel window(&store);
        window.setSelectedChat(ChatSelection{fresh});
        QTRY_VERIFY(window.chat());
        QSignalSpy failed(&store, &ChatStore::operationFailed);
        QSignalSpy unread(&store, &ChatStore::readFailed);
        {
            OtherProgramsLock lock(path);
            if (change == QLatin1String("prompt"))
                window.chat()->appendMessage(userMessage(QStringLiteral("First prompt"), 1));
            else
                list.toggleFavourite(list.rowOf(recipes.rowID));
            window.setSelectedChat(ChatSelection{trip});
            QTRY_VERIFY_WITH_TIMEOUT(window.chat() && !window.isLoading(), 60000);
            QCOMPARE(window.chat()->title(), std::optional<QString>("Trip"));
            QCOMPARE(window.chat()->messages().size(), 2);
            QCoreApplication::processEvents();
            QCOMPARE(failed.count(), 0);
            QCOMPARE(unread.count(), 0);
            QCOMPARE(store.unsaved().changes, 0); // not refused yet: still in its first try
        }
        store.drain();
        QCOMPARE(store.unsaved().changes, 0);
        QCOMPARE(failed.count(), 0);
        if (change == QLatin1String("prompt"))
            QCOMPARE(result(store.messageCount(fresh.rowID)), std::optional<qint64>(1));
        else
            QVERIFY(result(store.chatListEntry(recipes.rowID))->isFavourite);
    }

    // A chat a window holds is renamed, or given a prompt, while another program holds the
    // store's write lock: its row shows it at once, while the change still waits in its first
    // try, as it shows a star or a deletion given from the list.
    void theListShowsAWindowsChangeAtOnce_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("a rename") << "rename";
        QTest::newRow("a prompt") << "prompt";
    }
    void theListShowsAWindowsChangeAtOnce() {
        QFETCH(QString, change);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store"));
        ChatStore store;
        store.open(path, 600000);
        PersistantChat values;
        values.title = QStringLiteral("Chat B");
        values.sortedMessages = {
            message(QStringLiteral("q"), QStringLiteral("user"), QStringLiteral("Where?"), 1)};
        const PersistentIdentifier id{result(store.keep(values))};
        std::shared_ptr<Chat> chat = QCoro::waitFor(StoreChats(&store).openChat(id));
        QVERIFY(chat);
        ChatListModel list(&store);
        waitLoaded(list);
        QCOMPARE(rowData(list, id.rowID, ChatListModel::TitleRole).toString(), "Chat B");
        {
            OtherProgramsLock lock(path);
            if (change == QLatin1String("rename")) {
                chat->setTitle(QStringLiteral("B renamed"));
                QTRY_COMPARE(rowData(list, id.rowID, ChatListModel::TitleRole).toString(),
                             "B renamed");
            } else {
                chat->appendMessage(userMessage(QStringLiteral("And then?"), 2));
                QTRY_COMPARE(rowData(list, id.rowID, ChatListModel::LastUserMessageRole).toString(),
                             "And then?");
            }
            QCOMPARE(store.unsaved().changes, 0); // not refused yet: still in its first try
        }
        store.drain();
        // Written: the row shows the file, which holds the same.
        const std::optional<ChatListEntry> stored = result(store.chatListEntry(id.rowID));
        QVERIFY(stored);
        if (change == QLatin1String("rename")) {
            QCOMPARE(stored->title, std::optional<QString>("B renamed"));
            QTRY_COMPARE(rowData(list, id.rowID, ChatListModel::TitleRole).toString(), "B renamed");
        } else {
            QCOMPARE(stored->lastUserMessage, std::optional<QString>("And then?"));
            QTRY_COMPARE(rowData(list, id.rowID, ChatListModel::LastUserMessageRole).toString(),
                         "And then?");
        }
    }

    // Writes the user never asked for, made while another program holds the store's write lock
    // for longer than the store would wait: an empty chat left behind is not cleaned up, token
    // counts of a chat opened are not stored. Neither waits for the lock, holds up what comes
    // after it (the store answers while the lock lasts) or says a change could not be saved.
    void housekeepingNeverWaitsForAnotherProgramsLock_data() {
        QTest::addColumn<QString>("housekeeping");
        QTest::newRow("an empty chat left") << "empty chat";
        QTest::newRow("token counts of a chat opened") << "token counts";
    }
    void housekeepingNeverWaitsForAnotherProgramsLock() {
        QFETCH(QString, housekeeping);
        const bool emptyChat = housekeeping == QLatin1String("empty chat");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store"));
        ChatStore store;
        store.open(path, 600000);
        const qint64 empty = result(store.createChat());
        // Stored without token counts, as an earlier version or another program stores them.
        PersistantChat values;
        values.title = QStringLiteral("Trip");
        values.sortedMessages = {
            message(QStringLiteral("q"), QStringLiteral("user"), QStringLiteral("Where?"), 1),
            message(QStringLiteral("a"), QStringLiteral("assistant"), QStringLiteral("Rome"), 2)};
        const qint64 trip = result(store.keep(values));
        ContentView view(&store, settings(), m_services);
        view.resize(1200, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        ContentViewModel &model = view.viewModel();
        if (emptyChat) {
            model.setSelectedChat(ChatSelection{PersistentIdentifier{empty}});
            QTRY_VERIFY(model.chat());
        }
        QSignalSpy checked(&model, &ContentViewModel::emptyChatChecked);
        QSignalSpy failed(&store, &ChatStore::operationFailed);
        QSignalSpy unread(&store, &ChatStore::readFailed);
        {
            OtherProgramsLock lock(path);
            model.setSelectedChat(ChatSelection{PersistentIdentifier{trip}});
            QTRY_VERIFY(model.chat() && !model.isLoading());
            QCOMPARE(model.chat()->messages().size(), 2);
            if (emptyChat) {
                QTRY_COMPARE(checked.count(), 1);
                QCOMPARE(checked.first().at(1).toBool(), false);
            }
            QTRY_VERIFY(model.chat()->messages().first()->tokenCost() &&
                        model.chat()->messages().last()->tokenCost());
            const QFuture<void> flushed = store.flush();
            QTRY_VERIFY(flushed.isFinished());
            QCOMPARE(store.unsaved().changes, 0);
            QCoreApplication::processEvents();
            QCOMPARE(failed.count(), 0);
            QCOMPARE(unread.count(), 0);
            QVERIFY(shownBoxes().isEmpty());
        }
        // Left undone, and nothing lost by it: the empty chat is still there to be left again.
        store.drain();
        QVERIFY(result(store.chatListEntry(empty)));
        QCOMPARE(failed.count(), 0);
    }
};

QTEST_MAIN(tst_ChangesThatWait)
#include "tst_ChangesThatWait.moc"
