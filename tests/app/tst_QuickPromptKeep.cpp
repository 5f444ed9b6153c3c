#include "app/AppServices.h"
#include "app/ChatListModel.h"
#include "app/ContentView.h"
#include "app/ContentViewModel.h"
#include "app/MainWindow.h"
#include "app/TavrinApp.h"
#include "app/UserDefaults.h"
#include "core/chat/Chat.h"
#include "core/chat/ChatDocument.h"
#include "core/chat/ChatMessage.h"
#include "core/settings/AppSettings.h"
#include "core/settings/NotificationCenter.h"
#include "core/util/BackgroundPool.h"
#include "core/util/Cancellation.h"
#include "core/util/UnsupportedFunctionError.h"
#include "knowledge/DropFilesModel.h"
#include "store/ChatStore.h"
#include "store/StoreFixture.h"
#include "support/FakeChatServices.h"
#include "support/FakeEmbeddings.h"
#include "support/HeldPool.h"
#include "support/TestMain.h"
#include "ui/chat/CoordinatorSending.h"
#include "ui/quickprompt/QuickExapndedView.h"
#include "ui/quickprompt/QuickPromptView.h"
#include "ui/quickprompt/QuickPromptViewModel.h"

#include "ui/chat/ChatView.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/ChatWindowToolbar.h"
#include "ui/chat/PromptBarView.h"
#include "ui/chat/PromptEditor.h"
#include "ui/kit/Buttons.h"
#include "ui/knowledge/ChatKnowledgeView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>

// "Keep" from the quick prompt into a real store file, with the real coordinator streaming a
// scripted reply: the stored chat holds the whole exchange, also when "Keep" is pressed while the
// reply still streams (the window shows it then, the reply coming in), and a main window that
// was never shown stores it. A keep the store refuses leaves the chat in the main window.
using namespace std::chrono_literals;

class tst_QuickPromptKeep final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<ChatStore> m_store;
    AppServices m_services;

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        m_store = std::make_unique<ChatStore>();
        m_store->open(m_dir.filePath(QStringLiteral("store")));
    }
    void init() { UserDefaults::standard()->clear(); }

    void storedChatHoldsTheWholeExchange_data() {
        QTest::addColumn<bool>("midStream");
        QTest::newRow("kept after the reply") << false;
        QTest::newRow("kept while the reply streams") << true;
    }
    void storedChatHoldsTheWholeExchange() {
        QFETCH(bool, midStream);
        auto script = std::make_shared<FakeChatService::Script>();
        const QStringList pieces{"Once ", "upon ", "a ", "time", "."};
        for (const QString &piece : pieces) {
            script->steps.append(FakeChatService::step(FakeChatService::text(piece), 10ms));
            // After the first piece the reply waits until the test lets it go on.
            script->steps.last().held = midStream && piece != pieces.first();
        }
        const ChatServiceLookup lookup = [script](const QString &, const AIService::Config &) {
            return std::make_unique<FakeChatService>(script);
        };

        // A main window that has not come on screen yet.
        ContentView view(m_store.get(), AppSettings::shared(), m_services);
        int closes = 0;
        auto model = QuickPromptViewModel::create(CoordinatorSending::factory(lookup, {}), {},
                                                  {[&closes] { ++closes; }, {}});
        model->submitFromCompact(QStringLiteral("Tell me a story"), {});
        const std::shared_ptr<Chat> chat = model->chat();
        if (midStream) {
            // Part of the reply is in the chat, the rest still to come.
            QTRY_VERIFY(chat->messages().size() == 2 &&
                        !chat->messages().last()->content().value_or(QString()).isEmpty());
            QVERIFY(model->isChatLoading());
        } else {
            QTRY_VERIFY(!model->isChatLoading());
        }
        model->setMakePersistant(true);
        QCOMPARE(closes, 1);
        // The panel let go of its controller at once.
        model.reset();

        QTRY_VERIFY_WITH_TIMEOUT(view.viewModel().selectedChat() &&
                                     view.viewModel().selectedChat()->identifier &&
                                     view.viewModel().chat() && !view.viewModel().isLoading(),
                                 5000);
        if (midStream) {
            // Shown at once: the chat itself, its reply still coming in, which the window waits
            // for.
            QCOMPARE(view.viewModel().chat(), chat);
            QVERIFY(chat->isResponding());
            QVERIFY(view.chatView()->viewModel()->isChatLoading());
            script->released = true;
            QTRY_VERIFY(!chat->isResponding());
        } else {
            // At rest, the chat is stored as a copy and the copy is shown.
            QVERIFY(view.viewModel().chat() != chat);
            QVERIFY(!chat->persistantBacking());
        }
        m_store->drain();
        const qint64 id = view.viewModel().selectedChat()->identifier->rowID;
        m_store->drain();
        const std::optional<PersistantChat> stored = m_store->loadChat(id).result();
        QVERIFY(stored);
        QCOMPARE(stored->sortedMessages.size(), 2);
        QCOMPARE(stored->sortedMessages[0].content, QStringLiteral("Tell me a story"));
        QCOMPARE(stored->sortedMessages[1].content, pieces.join(QString()));
        QCOMPARE(script->calls.size(), 1);
    }

    // With two chat windows the chat is stored once, by the window used last; the other stays
    // on the chat it shows (none here).
    void twoWindowsStoreTheChatOnce_data() {
        QTest::addColumn<int>("usedLast");
        QTest::newRow("the first window used last") << 0;
        QTest::newRow("the second window used last") << 1;
    }
    void twoWindowsStoreTheChatOnce() {
        QFETCH(int, usedLast);
        auto script = std::make_shared<FakeChatService::Script>();
        script->steps.append(FakeChatService::step(FakeChatService::text("Once."), 10ms));
        const ChatServiceLookup lookup = [script](const QString &, const AIService::Config &) {
            return std::make_unique<FakeChatService>(script);
        };
        ContentView first(m_store.get(), AppSettings::shared(), m_services);
        ContentView second(m_store.get(), AppSettings::shared(), m_services);
        ContentView *views[] = {&first, &second};
        for (ContentView *view : views) {
            view->show();
            QVERIFY(QTest::qWaitForWindowExposed(view));
        }
        views[usedLast]->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(views[usedLast]));
        auto model =
            QuickPromptViewModel::create(CoordinatorSending::factory(lookup, {}), {}, {[] {}, {}});
        model->submitFromCompact(QStringLiteral("Tell me a story"), {});
        QTRY_VERIFY(!model->isChatLoading());
        const qint64 chats = m_store->chatCount().result();
        model->setMakePersistant(true);
        model.reset();

        const ContentViewModel &keeper = views[usedLast]->viewModel();
        QTRY_VERIFY_WITH_TIMEOUT(keeper.selectedChat() && keeper.selectedChat()->identifier, 5000);
        // Queued after every keep the hand-over asked of the store.
        QCOMPARE(m_store->chatCount().result(), chats + 1);
        QCOMPARE(views[1 - usedLast]->viewModel().selectedChat(), std::nullopt);
    }

    // A reply that fails after "Keep" (the panel gone) shows its error in the main window with
    // the kept chat; one that failed before, shown in the panel already, is not shown again.
    void errorOfTheKeptChatShowsOnce_data() {
        QTest::addColumn<bool>("failsAfterKeep");
        QTest::newRow("fails after Keep") << true;
        QTest::newRow("failed before Keep, shown in the panel") << false;
    }
    void errorOfTheKeptChatShowsOnce() {
        QFETCH(bool, failsAfterKeep);
        auto script = std::make_shared<FakeChatService::Script>();
        // After keep, the failure waits until the kept chat shows in the window.
        script->steps = {
            FakeChatService::step(FakeChatService::text("Once "), 40ms),
            FakeChatService::Step{10ms, std::nullopt, "Overloaded", false, failsAfterKeep}};
        const ChatServiceLookup lookup = [script](const QString &, const AIService::Config &) {
            return std::make_unique<FakeChatService>(script);
        };
        ContentView view(m_store.get(), AppSettings::shared(), m_services);
        auto model =
            QuickPromptViewModel::create(CoordinatorSending::factory(lookup, {}), {}, {[] {}, {}});
        model->submitFromCompact(QStringLiteral("Tell me a story"), {});
        if (failsAfterKeep) {
            QTRY_VERIFY(model->chat()->messages().size() == 2);
            QVERIFY(model->isChatLoading());
        } else {
            QTRY_VERIFY(!model->isChatLoading());
            QCOMPARE(model->errorMessage(), std::optional<QString>("Overloaded"));
            model->setErrorMessage(std::nullopt); // the panel's alert was answered
        }
        model->setMakePersistant(true);
        model.reset();

        QTRY_VERIFY_WITH_TIMEOUT(
            view.chatView() && view.viewModel().chat() && !view.viewModel().isLoading(), 5000);
        script->released = true;
        if (failsAfterKeep) {
            QTRY_COMPARE(view.chatView()->viewModel()->errorMessage(),
                         std::optional<QString>("Overloaded"));
            QTRY_VERIFY(view.chatView()->errorAlert() &&
                        view.chatView()->errorAlert()->isVisible());
            QCOMPARE(view.chatView()->errorAlert()->text(), QStringLiteral("Overloaded"));
            view.chatView()->errorAlert()->button(QMessageBox::Ok)->click();
        } else {
            QTest::qWait(100);
            QCOMPARE(view.chatView()->viewModel()->errorMessage(), std::nullopt);
            QVERIFY(!view.chatView()->errorAlert());
        }
        // What arrived of the reply is kept with the question.
        const qint64 id = view.viewModel().selectedChat()->identifier->rowID;
        const std::optional<PersistantChat> stored = m_store->loadChat(id).result();
        QVERIFY(stored);
        QCOMPARE(stored->sortedMessages.size(), 2);
        QCOMPARE(stored->sortedMessages[1].content, QStringLiteral("Once "));
    }

    // Kept while its reply streams, then left for another chat before the reply fails: the
    // failure waits for the chat, and the window that next shows it shows it, once.
    void failureOfAKeptChatLeftMeanwhileShowsWhenItIsShown() {
        auto script = std::make_shared<FakeChatService::Script>();
        script->steps = {
            FakeChatService::step(FakeChatService::text("Once "), 10ms),
            FakeChatService::Step{10ms, std::nullopt, "Connection closed", false, true}};
        const ChatServiceLookup lookup = [script](const QString &, const AIService::Config &) {
            return std::make_unique<FakeChatService>(script);
        };
        // The chat left in between holds a message: an empty one would be removed on leaving it.
        const qint64 other = m_store->createChat().result();
        PersistantChat::Message question;
        question.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        question.role = QStringLiteral("user");
        question.content = QStringLiteral("Another question");
        question.timestamp = QDateTime::currentDateTimeUtc();
        m_store->syncMessages(other, {question}, {}).waitForFinished();
        ContentView view(m_store.get(), AppSettings::shared(), m_services);
        auto model =
            QuickPromptViewModel::create(CoordinatorSending::factory(lookup, {}), {}, {[] {}, {}});
        model->submitFromCompact(QStringLiteral("Tell me a story"), {});
        QTRY_VERIFY(model->chat()->messages().size() == 2);
        QVERIFY(model->isChatLoading());
        const std::weak_ptr<Chat> kept = model->chat();
        model->setMakePersistant(true);
        model.reset();
        QTRY_VERIFY_WITH_TIMEOUT(
            view.viewModel().chat() && view.viewModel().chat() == kept.lock() &&
                view.viewModel().selectedChat() && view.viewModel().selectedChat()->identifier,
            5000);
        const qint64 keptId = view.viewModel().selectedChat()->identifier->rowID;

        ChatListModel &list = *view.chatListModel();
        QTRY_VERIFY(list.rowOf(other) >= 0);
        list.select(list.rowOf(other));
        QTRY_VERIFY(view.viewModel().chat() && view.viewModel().chat() != kept.lock());
        script->released = true;
        QTRY_VERIFY(!kept.lock() || !kept.lock()->isResponding());
        QCOMPARE(view.chatView()->viewModel()->errorMessage(), std::nullopt);
        QVERIFY(!view.chatView()->errorAlert());

        QTRY_VERIFY(list.rowOf(keptId) >= 0);
        list.select(list.rowOf(keptId));
        QTRY_VERIFY(view.viewModel().chat() && view.viewModel().selectedChat()->identifier &&
                    view.viewModel().selectedChat()->identifier->rowID == keptId &&
                    !view.viewModel().isLoading());
        QTRY_VERIFY(view.chatView()->errorAlert() && view.chatView()->errorAlert()->isVisible());
        QCOMPARE(view.chatView()->errorAlert()->text(), QStringLiteral("Connection closed"));
        view.chatView()->errorAlert()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!view.chatView()->errorAlert());

        // Once: shown again later, the chat shows no failure.
        list.select(list.rowOf(other));
        QTRY_VERIFY(view.viewModel().selectedChat()->identifier->rowID == other &&
                    !view.viewModel().isLoading());
        list.select(list.rowOf(keptId));
        QTRY_VERIFY(view.viewModel().selectedChat()->identifier->rowID == keptId &&
                    !view.viewModel().isLoading() && view.viewModel().chat());
        QCoreApplication::processEvents();
        QCOMPARE(view.chatView()->viewModel()->errorMessage(), std::nullopt);
        QVERIFY(!view.chatView()->errorAlert());
        // What arrived of the reply is kept with the question.
        m_store->drain();
        const std::optional<PersistantChat> stored = m_store->loadChat(keptId).result();
        QVERIFY(stored);
        QCOMPARE(stored->sortedMessages.size(), 2);
    }

    // The store refuses the keep (a full disk): the panel has closed, so the main window shows
    // the chat, still temporary, with an alert that says so, the reply still coming in when it
    // was kept mid-stream. Nothing of it is lost: kept again from the window once there is room,
    // the stored chat holds the whole exchange.
    void aKeepTheStoreRefusesLeavesTheChatInTheWindow_data() {
        QTest::addColumn<bool>("midStream");
        QTest::newRow("kept after the reply") << false;
        QTest::newRow("kept while the reply streams") << true;
    }
    void aKeepTheStoreRefusesLeavesTheChatInTheWindow() {
        QFETCH(bool, midStream);
        StoreFixture f;
        ChatStore &store = f.store();
        auto script = std::make_shared<FakeChatService::Script>();
        script->steps = {FakeChatService::step(FakeChatService::text("Once "), 10ms),
                         FakeChatService::step(FakeChatService::text("upon a time."), 10ms)};
        script->steps.last().held = midStream;
        const ChatServiceLookup lookup = [script](const QString &, const AIService::Config &) {
            return std::make_unique<FakeChatService>(script);
        };
        ContentView view(&store, AppSettings::shared(), m_services);
        view.resize(1200, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto model =
            QuickPromptViewModel::create(CoordinatorSending::factory(lookup, {}), {}, {[] {}, {}});
        // Too long for the pages the file has: its keep needs pages the full disk refuses.
        const QString prompt = QStringLiteral("Tell me a story ") + QString(20000, u'x');
        model->submitFromCompact(prompt, {});
        const std::shared_ptr<Chat> chat = model->chat();
        QTRY_VERIFY(chat->messages().size() == 2 &&
                    chat->messages().last()->content().value_or(QString()).startsWith("Once") &&
                    model->isChatLoading() == midStream);
        fillTheDisk(store);
        const qint64 chats = result(store.chatCount());
        model->setMakePersistant(true);
        model.reset();

        QMessageBox *alert = nullptr;
        QTRY_VERIFY((alert = view.findChild<QMessageBox *>()) && alert->isVisible());
        QVERIFY2(alert->text().startsWith(QStringLiteral("The chat could not be kept: ")),
                 qPrintable(alert->text()));
        QVERIFY2(alert->text().contains(QStringLiteral("full")), qPrintable(alert->text()));
        QVERIFY2(alert->text().endsWith(QStringLiteral("the chat stays temporary.")),
                 qPrintable(alert->text()));
        // The window shows the chat itself, as its temporary chat.
        QCOMPARE(view.viewModel().chat(), chat);
        QVERIFY(view.viewModel().selectedChat() && !view.viewModel().selectedChat()->identifier);
        QVERIFY(!chat->persistantBacking());
        QVERIFY(view.toolbar()->keepButton()->isVisibleTo(view.toolbar()));
        QCOMPARE(chat->messages().first()->content(), std::optional<QString>(prompt));
        if (midStream) {
            QVERIFY(view.chatView()->viewModel()->isChatLoading());
            script->released = true;
            QTRY_VERIFY(!chat->isResponding());
        }
        QCOMPARE(chat->messages().last()->content(),
                 std::optional<QString>(QStringLiteral("Once upon a time.")));
        alert->button(QMessageBox::Ok)->click();

        freeSpace(store);
        view.toolbar()->keepButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(view.viewModel().selectedChat() &&
                                     view.viewModel().selectedChat()->identifier &&
                                     !view.viewModel().isLoading(),
                                 5000);
        QCOMPARE(view.viewModel().chat(), chat);
        store.drain();
        QCOMPARE(result(store.chatCount()), chats + 1);
        const std::optional<PersistantChat> stored =
            result(store.loadChat(view.viewModel().selectedChat()->identifier->rowID));
        QVERIFY(stored);
        QCOMPARE(stored->sortedMessages.size(), 2);
        QCOMPARE(stored->sortedMessages[0].content, prompt);
        QCOMPARE(stored->sortedMessages[1].content, QStringLiteral("Once upon a time."));
        QCOMPARE(script->calls.size(), 1);
    }

    // "Keep" reaches the chat window twice for the quick prompt's chat before the store has
    // answered the first (a second hand-over of the same chat): at rest, stored as a copy, or
    // while its reply streams, stored in place, the chat is stored once.
    void aChatHandedOverTwiceIsStoredOnce_data() {
        QTest::addColumn<bool>("midStream");
        QTest::newRow("at rest") << false;
        QTest::newRow("while its reply streams") << true;
    }
    void aChatHandedOverTwiceIsStoredOnce() {
        QFETCH(bool, midStream);
        ContentView view(m_store.get(), AppSettings::shared(), m_services);
        const auto chat = std::make_shared<Chat>();
        chat->setTitle(QStringLiteral("Twice"));
        chat->appendMessage(std::make_shared<ChatMessage>(std::nullopt, ChatRole::user,
                                                          QStringLiteral("Tell me a story"), false,
                                                          QDateTime::currentDateTimeUtc()));
        const quint64 reply = midStream ? chat->beginResponding(Cancellation()) : 0;
        const auto replied = qScopeGuard([&] {
            if (midStream)
                chat->endResponding(reply);
        });
        const qint64 chats = m_store->chatCount().result();
        // The store is still busy with earlier work when the second hand-over comes.
        auto storeBusy = std::make_shared<QSemaphore>();
        m_store->enqueueRead([storeBusy](StoreConnection &) { storeBusy->acquire(); });
        auto unblock = qScopeGuard([storeBusy] { storeBusy->release(); });
        for (int handedOver = 0; handedOver < 2; ++handedOver)
            NotificationCenter::defaultCenter().post(ContentView::makeChatPersistantNotification,
                                                     QVariant::fromValue(chat));
        unblock.dismiss();
        storeBusy->release();
        QTRY_VERIFY_WITH_TIMEOUT(view.viewModel().selectedChat() &&
                                     view.viewModel().selectedChat()->identifier &&
                                     !view.viewModel().isLoading(),
                                 5000);
        m_store->drain();
        QCoreApplication::processEvents(); // the answer to a second keep, were there one
        m_store->drain();
        QCOMPARE(m_store->chatCount().result(), chats + 1);
    }

    // The store refuses the quick prompt's keep while the chat window that keeps it is busy with
    // a chat of its own since: a reply coming into it, or a temporary chat holding the user's
    // work (messages, a system prompt, knowledge, a knowledge file on its way, a prompt typed or
    // files attached and not sent yet). That chat stays in its window with all of it, its reply
    // going on to its end; the refused chat shows, still temporary and with the alert that says
    // so, in a chat window of its own. A window with nothing of the user's to lose shows it in
    // place of its chat, as before.
    void aRefusedKeepCutsNothingTheWindowRuns_data() {
        QTest::addColumn<QString>("shown");
        QTest::newRow("a stored chat with a reply coming in") << "reply";
        QTest::newRow("a temporary chat with messages") << "temporary";
        QTest::newRow("a temporary chat with a system prompt") << "temporary system prompt";
        QTest::newRow("a temporary chat with a knowledge file") << "temporary document";
        QTest::newRow("a temporary chat with a knowledge file on its way") << "temporary loading";
        QTest::newRow("a temporary chat with a prompt typed") << "temporary typed";
        QTest::newRow("a temporary chat with a file attached") << "temporary attached";
        QTest::newRow("a stored chat at rest") << "stored";
        QTest::newRow("an empty temporary chat") << "empty";
    }
    void aRefusedKeepCutsNothingTheWindowRuns() {
        QFETCH(QString, shown);
        const bool givesWay = shown == QLatin1String("stored") || shown == QLatin1String("empty");
        UserDefaults::setBoolValue(MainWindow::welcomeKey, false);
        auto script = std::make_shared<FakeChatService::Script>();
        script->steps = {FakeChatService::step(FakeChatService::text("Once "), 10ms),
                         FakeChatService::step(FakeChatService::text("upon a time."), 10ms)};
        script->steps.last().held = true;
        const ChatServiceLookup lookup = [script](const QString &, const AIService::Config &) {
            return std::make_unique<FakeChatService>(script);
        };
        QTemporaryDir dir;
        auto owned = std::make_unique<ChatStore>();
        owned->open(dir.filePath(QStringLiteral("store")));
        ChatStore *store = owned.get();
        const qint64 storedId = store->createChat().result();
        PersistantChat::Message first;
        first.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        first.role = QStringLiteral("user");
        first.content = QStringLiteral("Stored question");
        first.timestamp = QDateTime::currentDateTimeUtc();
        store->syncMessages(storedId, {first}, {}).waitForFinished();
        TavrinApp app(std::move(owned), AppSettings::shared(), ServiceLookup{lookup, {}, {}});
        const auto chatWindows = [] {
            QList<MainWindow *> windows;
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *window = qobject_cast<MainWindow *>(top))
                    windows.append(window);
            return windows;
        };
        // Room again before the app ends: what waits for the file then goes in, and no box of
        // lost changes waits for an answer. The windows' checks of the chats they left end
        // first.
        const auto closeWindows = qScopeGuard([&] {
            script->released = true;
            freeSpace(*store);
            const bool settled = QTest::qWaitFor([&] {
                const QList<MainWindow *> windows = chatWindows();
                return std::all_of(windows.cbegin(), windows.cend(), [](MainWindow *window) {
                    return window->contentView()->viewModel().pendingChecks() == 0;
                });
            });
            if (!settled)
                qWarning("A window still checks a chat it left");
            qDeleteAll(chatWindows());
        });
        auto *window = qobject_cast<MainWindow *>(app.windows().open(TavrinApp::mainWindowID));
        QVERIFY(window);
        ContentView &view = *window->contentView();
        ContentViewModel &model = view.viewModel();
        // A knowledge file on its way stays there until the test stops it.
        FakeEmbeddings embeddings;
        embeddings.state->delayMs = 600000;
        std::unique_ptr<ChatKnowledgeView> knowledge;
        const QString notes = dir.filePath(QStringLiteral("notes.txt"));
        {
            QFile file(notes);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("Notes on the garden.") > 0);
        }
        const auto stopLoading = qScopeGuard([&] {
            if (knowledge)
                knowledge->viewModel()->stopLoading(notes);
        });
        if (shown.startsWith(QLatin1String("temporary")) || shown == QLatin1String("empty")) {
            model.newChat(true);
            QVERIFY(model.chat());
            QTRY_VERIFY(view.chatView() && view.chatView()->chat() == model.chat());
        }
        if (shown == QLatin1String("temporary")) {
            model.chat()->appendMessage(std::make_shared<ChatMessage>(
                std::nullopt, ChatRole::user, QStringLiteral("My notes"), false,
                QDateTime::currentDateTimeUtc()));
        } else if (shown == QLatin1String("temporary system prompt")) {
            model.chat()->setUserSystemMessage(QStringLiteral("Answer as a gardener."));
        } else if (shown == QLatin1String("temporary document")) {
            model.chat()->setDocuments({std::make_shared<ChatDocument>(
                notes, QList<ChatDocument::Embedding>{}, QStringLiteral("Notes on the garden."))});
        } else if (shown == QLatin1String("temporary loading")) {
            knowledge = std::make_unique<ChatKnowledgeView>(model.chat(), embeddings.lookup());
            knowledge->viewModel()->ingestPaths({notes});
            QTRY_VERIFY(!knowledge->viewModel()->loadingFiles().isEmpty());
        } else if (shown == QLatin1String("temporary typed")) {
            view.chatView()->promptBar()->editor()->setPlainText(QStringLiteral("And roses?"));
        } else if (shown == QLatin1String("temporary attached")) {
            view.chatView()->dropFilesModel()->setAttachments(
                {FileAttachment::create(QUrl::fromLocalFile(notes))});
        } else if (!shown.startsWith(QLatin1String("temporary")) &&
                   shown != QLatin1String("empty")) {
            model.setSelectedChat(ChatSelection{PersistentIdentifier{storedId}});
            QTRY_VERIFY(model.chat() && !model.isLoading());
        }
        const std::shared_ptr<Chat> own = model.chat();
        if (shown == QLatin1String("reply")) {
            view.chatView()->viewModel()->send(QStringLiteral("Tell me a story"), nullptr);
            QTRY_VERIFY(own->messages().size() == 3 &&
                        own->messages().last()->content() == std::optional<QString>("Once "));
            QVERIFY(own->isResponding());
        }

        // The quick prompt's chat at rest, too long for the pages the full disk leaves.
        const auto kept = std::make_shared<Chat>();
        kept->setTitle(QStringLiteral("From the panel"));
        kept->appendMessage(std::make_shared<ChatMessage>(std::nullopt, ChatRole::user,
                                                          QString(20000, u'q'), false,
                                                          QDateTime::currentDateTimeUtc()));
        fillTheDisk(*store);
        NotificationCenter::defaultCenter().post(ContentView::makeChatPersistantNotification,
                                                 QVariant::fromValue(kept));

        ContentView *place = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (MainWindow *chatWindow : chatWindows())
                    if (chatWindow->contentView()->viewModel().chat() == kept)
                        place = chatWindow->contentView();
                return place != nullptr;
            }(),
            5000);
        QVERIFY(place->viewModel().selectedChat() &&
                !place->viewModel().selectedChat()->identifier);
        QVERIFY(!kept->persistantBacking());
        // Said over the window that shows the chat.
        QTRY_VERIFY([place] {
            for (QMessageBox *alert : place->window()->findChildren<QMessageBox *>())
                if (alert->isVisible() &&
                    alert->text().startsWith(QStringLiteral("The chat could not be kept: ")))
                    return true;
            return false;
        }());
        if (givesWay) {
            QCOMPARE(place, &view);
            QCOMPARE(chatWindows().size(), 1);
            return;
        }
        QVERIFY(place != &view);
        QCOMPARE(chatWindows().size(), 2);
        QCOMPARE(model.chat(), own);
        QVERIFY(model.selectedChat());
        QCOMPARE(model.selectedChat()->identifier.has_value(), shown == QLatin1String("reply"));
        // Nothing of the user's work has gone from the chat or its window.
        QCOMPARE(view.chatView()->chat(), own);
        if (shown == QLatin1String("temporary system prompt"))
            QCOMPARE(own->userSystemMessage(), std::optional<QString>("Answer as a gardener."));
        if (shown == QLatin1String("temporary document"))
            QCOMPARE(own->documents().size(), 1);
        if (shown == QLatin1String("temporary loading"))
            QCOMPARE(knowledge->viewModel()->loadingFiles(), QStringList{notes});
        if (shown == QLatin1String("temporary typed"))
            QCOMPARE(view.chatView()->promptBar()->text(), QStringLiteral("And roses?"));
        if (shown == QLatin1String("temporary attached"))
            QCOMPARE(view.chatView()->dropFilesModel()->attachments().size(), 1);
        if (shown == QLatin1String("reply")) {
            QVERIFY(own->isResponding());
            script->released = true;
            QTRY_VERIFY(!own->isResponding());
            QCOMPARE(own->messages().last()->content(),
                     std::optional<QString>(QStringLiteral("Once upon a time.")));
            QCOMPARE(script->cancelledStreams, 0);
        }
    }

    // Kept while its file is read, then refused before it goes out (no key for the model's
    // provider): the panel and its field have gone, so the prompt stays in the kept chat, unsent,
    // with its file, stored; the window showing the chat says why.
    void aPromptRefusedAfterKeepStaysInTheKeptChat() {
        const ChatServiceLookup noService = [](const QString &, const AIService::Config &) {
            return std::unique_ptr<AIChatService>();
        };
        QTemporaryDir dir;
        const QString notes = dir.filePath(QStringLiteral("notes.txt"));
        {
            QFile file(notes);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("My private notes.") > 0);
        }
        ContentView view(m_store.get(), AppSettings::shared(), m_services);
        auto model = QuickPromptViewModel::create(CoordinatorSending::factory(noService, {}), {},
                                                  {[] {}, {}});
        const std::shared_ptr<Chat> chat = model->chat();
        const QString prompt = QStringLiteral("Summarise my notes");
        auto held = std::make_unique<HeldPool>(BackgroundPool::instance());
        QVERIFY(held->isHeld());
        model->submitFromCompact(prompt, {FileAttachment::create(QUrl::fromLocalFile(notes))});
        QVERIFY(chat->isResponding());
        model->setMakePersistant(true);
        model.reset();
        // Kept in place, its send still under way.
        QTRY_VERIFY_WITH_TIMEOUT(view.viewModel().chat() == chat &&
                                     view.viewModel().selectedChat() &&
                                     view.viewModel().selectedChat()->identifier,
                                 5000);
        QTRY_VERIFY(view.chatView() && view.chatView()->chat() == chat);
        held.reset();

        QTRY_VERIFY(!chat->isResponding());
        QCOMPARE(chat->messages().size(), 1);
        QCOMPARE(chat->messages().first()->content(), std::optional<QString>(prompt));
        const ChatMessage::AttachmentList files =
            chat->messages().first()->attachments().value_or(ChatMessage::AttachmentList());
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.first()->filename(), std::optional<QString>("notes.txt"));
        QCOMPARE(view.chatView()->viewModel()->errorMessage(),
                 std::optional<QString>(QStringLiteral("Unsupported model ") +
                                        chat->config().chat.model));
        m_store->drain();
        const std::optional<PersistantChat> stored =
            m_store->loadChat(view.viewModel().selectedChat()->identifier->rowID).result();
        QVERIFY(stored);
        QCOMPARE(stored->sortedMessages.size(), 1);
        QCOMPARE(stored->sortedMessages.first().content, prompt);
        QCOMPARE(stored->sortedMessages.first()
                     .attachments.value_or(QList<PersistantChat::Attachment>())
                     .size(),
                 1);
    }

    // "Keep" with something in the panel's prompt: a prompt its model refused, given back there
    // with its file, or one typed and not sent. The chat window that keeps the chat holds it in
    // its prompt, the file in its bar, ready for another model or another try; the kept chat
    // holds what was sent, no more.
    void theKeptChatTakesWhatThePanelsPromptHolds_data() {
        QTest::addColumn<bool>("refused");
        QTest::newRow("given back by a refusal") << true;
        QTest::newRow("typed after a reply") << false;
    }
    void theKeptChatTakesWhatThePanelsPromptHolds() {
        QFETCH(bool, refused);
        auto script = std::make_shared<FakeChatService::Script>();
        if (refused)
            script->sendException = std::make_exception_ptr(
                UnsupportedFunctionError(QStringLiteral("This model doesn't support files"), true));
        else
            script->steps.append(FakeChatService::step(FakeChatService::text("Once."), 10ms));
        const ChatServiceLookup lookup = [script](const QString &, const AIService::Config &) {
            return std::make_unique<FakeChatService>(script);
        };
        QTemporaryDir dir;
        const QString notes = dir.filePath(QStringLiteral("notes.txt"));
        {
            QFile file(notes);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("My private notes.") > 0);
        }
        const FileAttachmentList files{FileAttachment::create(QUrl::fromLocalFile(notes))};
        ContentView view(m_store.get(), AppSettings::shared(), m_services);
        auto model =
            QuickPromptViewModel::create(CoordinatorSending::factory(lookup, {}), {}, {[] {}, {}});
        QuickPromptView panel(model);
        const QString prompt =
            refused ? QStringLiteral("Describe my notes") : QStringLiteral("And these notes?");
        model->submitFromCompact(refused ? prompt : QStringLiteral("Tell me a story"),
                                 refused ? files : FileAttachmentList());
        QTRY_VERIFY(!model->isChatLoading());
        QuickExapndedView *expanded = panel.expandedView();
        QVERIFY(expanded);
        if (refused) {
            QCOMPARE(model->errorMessage(),
                     std::optional<QString>("This model doesn't support files"));
            model->setErrorMessage(std::nullopt); // the panel's alert was answered
        } else {
            expanded->promptBar()->editor()->setPlainText(prompt);
            expanded->dropFilesModel()->setAttachments(files);
        }
        QCOMPARE(expanded->promptBar()->text(), prompt);
        QCOMPARE(expanded->dropFilesModel()->attachments(), files);
        const std::shared_ptr<Chat> chat = model->chat();
        expanded->keepButton()->click();
        model.reset();

        QTRY_VERIFY_WITH_TIMEOUT(view.viewModel().selectedChat() &&
                                     view.viewModel().selectedChat()->identifier &&
                                     view.viewModel().chat() && !view.viewModel().isLoading(),
                                 5000);
        QVERIFY(view.chatView());
        QCOMPARE(view.chatView()->chat(), view.viewModel().chat());
        QCOMPARE(view.chatView()->promptBar()->text(), prompt);
        QCOMPARE(view.chatView()->dropFilesModel()->attachments(), files);
        QCOMPARE(view.viewModel().chat()->messages().size(), refused ? 0 : 2);
        QCOMPARE(chat->messages().size(), refused ? 0 : 2);
        // "Keep" sends nothing: the one call is the first prompt's (refused or answered).
        QCOMPARE(script->calls.size(), 1);
    }
};

QTEST_MAIN(tst_QuickPromptKeep)
#include "tst_QuickPromptKeep.moc"
