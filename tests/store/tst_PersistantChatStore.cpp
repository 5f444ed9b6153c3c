#include "support/TestMain.h"

#include "StoreFixture.h"
#include "core/chat/Chat.h"
#include "engine/ChatServiceCoordinator.h"
#include "store/StoredChatWriter.h"
#include "support/HeldSqlite.h"

#include <QCoroTask>

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

// Live chats going through the store: made persistent, changed through their actor, loaded back.
namespace {

using MessagePtr = std::shared_ptr<ChatMessage>;

MessagePtr liveMessage(ChatRole role, const QString &content, int second) {
    return std::make_shared<ChatMessage>(
        std::nullopt, role, content, false,
        QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + qint64(second) * 1000));
}

// Every byte value, after a PNG signature: the store must keep image bytes exactly.
QByteArray pngBytes() {
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    return bytes;
}

std::shared_ptr<Chat> openChat(StoreFixture &f, qint64 id) {
    return QCoro::waitFor(f.store().openChat(PersistentIdentifier{id}));
}

QList<qint64> storedNumbers(StoreFixture &f, qint64 id) {
    QList<qint64> out;
    const auto stored = result(f.store().loadChat(id));
    for (const auto &message : stored->sortedMessages)
        out.append(message.numberInChat);
    return out;
}

QStringList storedTexts(StoreFixture &f, qint64 id) {
    QStringList out;
    const auto stored = result(f.store().loadChat(id));
    for (const auto &message : stored->sortedMessages)
        out.append(message.content.value_or(QString()));
    return out;
}

QStringList liveIds(const Chat &chat) {
    QStringList out;
    for (const auto &message : chat.messages())
        out.append(message->id());
    return out;
}

} // namespace

class tst_PersistantChatStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        HeldSqlite::install();
    }

    void aKeptChatComesBackWhole() {
        StoreFixture f;
        Chat temporary(std::nullopt, ChatConfig::defaultConfig());
        temporary.setTitle(QStringLiteral("Trip"));
        auto user = liveMessage(ChatRole::user, QStringLiteral("Find a train"), 1);
        user->setAttachments(ChatMessage::AttachmentList{});
        auto assistant = liveMessage(ChatRole::assistant, QStringLiteral("Two searches"), 2);
        ChatToolCallMap calls;
        calls["0"] = std::make_shared<ChatToolCall>(
            QStringLiteral("call_A"), QStringLiteral("web_search"), QStringLiteral(R"({"q":"a"})"),
            QStringLiteral("result A"), ChatUsage{11, 12}, false, QStringLiteral("verbose A"));
        calls["1"] = std::make_shared<ChatToolCall>(
            QStringLiteral("call_B"), QStringLiteral("read_file"), QStringLiteral(R"({"p":"b"})"),
            QStringLiteral("result B"), std::nullopt, false, QStringLiteral("verbose B"));
        assistant->setToolCalls(calls);
        auto image = liveMessage(ChatRole::fragment, QString(), 3);
        auto fragment = std::make_shared<ChatFragment>(ChatFragment::FragmentType::image);
        fragment->setImageData(pngBytes());
        image->setFragment(fragment);
        temporary.setMessages({user, assistant, image});

        StdoutCapture out;
        const std::shared_ptr<Chat> kept = QCoro::waitFor(f.store().makePersistent(temporary));
        QVERIFY(kept);
        f.store().drain();
        QCOMPARE(out.take().count(QStringLiteral("Create persistent chat!")), 1);
        QVERIFY(kept->id() != temporary.id());
        QVERIFY(kept->persistantBacking());
        const qint64 id = result(f.store().chatList()).at(0).storeID;

        f.reopen();
        QCOMPARE(storedNumbers(f, id), QList<qint64>({1, 2, 3}));
        const auto chat = openChat(f, id);
        QCOMPARE(chat->id(), kept->id());
        QCOMPARE(chat->title(), QStringLiteral("Trip"));
        QCOMPARE(chat->config(), temporary.config());
        QCOMPARE(liveIds(*chat), liveIds(temporary));
        const auto messages = chat->messages();
        QCOMPARE(messages[0]->role(), ChatRole::user);
        QCOMPARE(messages[0]->content(), QStringLiteral("Find a train"));
        QVERIFY(messages[0]->attachments() && messages[0]->attachments()->isEmpty());
        QVERIFY(!messages[1]->attachments());
        QCOMPARE(messages[1]->toolCalls().size(), 2);
        for (const auto &[key, original] : calls) {
            const auto &call = messages[1]->toolCalls().at(key);
            QCOMPARE(call->id(), original->id());
            QCOMPARE(call->functionName(), original->functionName());
            QCOMPARE(call->functionArguments(), original->functionArguments());
            QCOMPARE(call->result(), original->result());
            QCOMPARE(call->usage(), original->usage());
            QCOMPARE(call->verboseOutput(), original->verboseOutput());
        }
        QVERIFY(messages[2]->fragment());
        QCOMPARE(messages[2]->fragment()->fragmentType(), ChatFragment::FragmentType::image);
        QCOMPARE(messages[2]->fragment()->imageData(), pngBytes());
    }

    void changesMadeBackToBackLandInOrder() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        auto chat = openChat(f, id);
        for (int i = 0; i < 50; ++i) {
            chat->appendMessage(liveMessage(ChatRole::user, QStringLiteral("q%1").arg(i), 0));
            auto reply = liveMessage(ChatRole::assistant, QString(), 0);
            chat->appendMessage(reply);
            for (const QString &piece : {QStringLiteral("a"), QStringLiteral("a%1").arg(i)}) {
                reply->setContent(piece); // a streamed reply grows, then reports itself
                chat->messageDidChange(reply.get());
            }
        }
        chat->setTitle(QStringLiteral("first"));
        chat->setTitle(QStringLiteral("second"));
        chat->setTitle(QStringLiteral("third"));
        f.close(); // quits with all of it still queued

        f.reopen();
        const auto stored = result(f.store().loadChat(id));
        QCOMPARE(stored->sortedMessages.size(), 100);
        for (int i = 0; i < 100; ++i) {
            const auto &message = stored->sortedMessages[i];
            QCOMPARE(message.numberInChat, i + 1);
            QCOMPARE(message.role, i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"));
            QCOMPARE(message.content, QStringLiteral("%1%2").arg(i % 2 ? 'a' : 'q').arg(i / 2));
        }
        QCOMPARE(stored->title, QStringLiteral("third"));
        QCOMPARE(stored->lastUserMessage, QStringLiteral("q49"));
    }

    // A chat kept in place is itself the stored chat: what changes in it in the same moment,
    // before the store has made the chat, lands there after its values, also when the store
    // closes with all of it still queued.
    void aChatKeptInPlaceStoresWhatChangesInItNext() {
        StoreFixture f;
        Chat chat(std::nullopt, ChatConfig::defaultConfig());
        auto reply = liveMessage(ChatRole::assistant, QStringLiteral("Once"), 2);
        chat.setMessages(
            {liveMessage(ChatRole::user, QStringLiteral("Tell me a story"), 1), reply});
        const QFuture<qint64> keeping = f.store().keepInPlace(chat);
        QVERIFY(chat.persistantBacking());
        reply->setContent(QStringLiteral("Once upon a time."));
        chat.messageDidChange(reply.get());
        chat.appendMessage(liveMessage(ChatRole::user, QStringLiteral("And then?"), 3));
        chat.setTitle(QStringLiteral("A story"));
        const qint64 id = result(keeping);
        chat.setMemoryMessages({QStringLiteral("likes dragons")});
        f.close();

        f.reopen();
        const auto stored = result(f.store().loadChat(id));
        QVERIFY(stored);
        QStringList texts;
        for (const auto &message : stored->sortedMessages)
            texts.append(message.content.value_or(QString()));
        QCOMPARE(texts, (QStringList{"Tell me a story", "Once upon a time.", "And then?"}));
        QCOMPARE(stored->title, QStringLiteral("A story"));
        QCOMPARE(stored->memoryMessages, QStringList{"likes dragons"});
        QCOMPARE(result(f.store().chatCount()), qint64(1));
    }

    // A chat kept in place whose record the store writes but cannot commit gets no id: the
    // rolled-back id is the next new chat's, and what changes in the first chat afterwards must
    // never reach that other chat.
    void aChatKeptInPlaceThatFailsToCommitReachesNoOtherChat() {
        StoreFixture f;
        f.close();
        // A deferred constraint broken by the kept chat's title: the record is written and its
        // id known, and only the commit fails.
        QVERIFY(f.exec(QStringLiteral("CREATE TABLE broken (chat INTEGER REFERENCES chats(id) "
                                      "DEFERRABLE INITIALLY DEFERRED)")));
        QVERIFY(f.exec(QStringLiteral(
            "CREATE TRIGGER break_doomed AFTER UPDATE OF title ON chats WHEN NEW.title = 'Doomed' "
            "BEGIN INSERT INTO broken VALUES (-1); END")));
        f.reopen();
        Chat chat(std::nullopt, ChatConfig::defaultConfig());
        chat.setMessages({liveMessage(ChatRole::user, QStringLiteral("Tell me a story"), 1)});
        chat.setTitle(QStringLiteral("Doomed"));
        QFuture<qint64> keeping = f.store().keepInPlace(chat);
        QVERIFY_THROWS_EXCEPTION(std::exception, keeping.waitForFinished());

        const qint64 other = result(f.store().createChat());
        chat.setTitle(QStringLiteral("Still the first chat"));
        chat.appendMessage(liveMessage(ChatRole::user, QStringLiteral("And then?"), 2));
        f.close();

        f.reopen();
        const auto stored = result(f.store().loadChat(other));
        QVERIFY(stored);
        QCOMPARE(stored->title, std::nullopt);
        QVERIFY(stored->sortedMessages.isEmpty());
        QCOMPARE(result(f.store().chatCount()), qint64(1));
    }

    // Whoever shows a new message (a view laying out a long line) hears of it only once the
    // store has it queued, so a slow listener cannot hold the row back; the row keeps the text
    // exactly.
    void aMessageIsQueuedForTheStoreBeforeItIsShown_data() {
        QTest::addColumn<bool>("append");
        QTest::newRow("appended") << true;
        QTest::newRow("set with the list") << false;
    }
    void aMessageIsQueuedForTheStoreBeforeItIsShown() {
        QFETCH(bool, append);
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        auto chat = openChat(f, id);
        // A long single line with what a paste may hold: no line break, no space, characters
        // outside the basic plane, a carriage return and a line separator.
        QString text = QStringLiteral("{\"k\":\"\u00e9\U0001F600\r\u2028\"}");
        while (text.size() < 100'000)
            text += QStringLiteral("[\"v%1\",%1]").arg(text.size());
        std::optional<qint64> countSeen;
        QObject::connect(chat.get(), &Chat::messagesChanged, chat.get(), [&] {
            // Reads queued in the store's own queue see every write queued before them.
            countSeen = result(f.store().enqueueRead(
                [id](StoreConnection &c) { return StoredChatReader(c).messageCount(id); }));
        });
        const auto message = liveMessage(ChatRole::user, text, 0);
        if (append)
            chat->appendMessage(message);
        else
            chat->setMessages({message});
        QCOMPARE(countSeen, std::optional<qint64>(1));
        const auto stored = result(f.store().loadChat(id));
        QCOMPARE(stored->sortedMessages.size(), 1);
        QCOMPARE(stored->sortedMessages[0].content, text);
    }

    void removingAMessageDeletesItsRecords() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        auto chat = openChat(f, id);
        auto first = liveMessage(ChatRole::user, QStringLiteral("one"), 1);
        auto second = liveMessage(ChatRole::assistant, QStringLiteral("two"), 2);
        ChatToolCallMap calls;
        calls["0"] = std::make_shared<ChatToolCall>(QStringLiteral("c"), QStringLiteral("f"));
        second->setToolCalls(calls);
        auto fragment = std::make_shared<ChatFragment>(ChatFragment::FragmentType::image);
        fragment->setImageData(pngBytes());
        second->setFragment(fragment);
        second->setAttachments(ChatMessage::AttachmentList{
            std::make_shared<ChatAttachment>(QStringLiteral("a.txt"), QStringLiteral("abc"))});
        auto third = liveMessage(ChatRole::user, QStringLiteral("three"), 3);
        chat->setMessages({first, second, third});
        chat->setMessages({first, third});
        chat->appendMessage(liveMessage(ChatRole::assistant, QStringLiteral("four"), 4));
        f.close();
        for (const char *table :
             {"tool_calls", "fragments", "fragment_images", "attachments", "attachment_data"})
            QVERIFY2(f.count(QString::fromLatin1(table)) == 0, table);
        QCOMPARE(f.count(QStringLiteral("messages")), 3);
        f.reopen();
        QCOMPARE(storedNumbers(f, id), QList<qint64>({1, 3, 4}));
        QCOMPARE(result(f.store().loadChat(id))->lastUserMessage, QStringLiteral("three"));
    }

    void documentsAndSettingsGoThroughTheActor() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        auto chat = openChat(f, id);
        auto kept = std::make_shared<ChatDocument>(
            QStringLiteral("/k.txt"), QList<ChatDocumentEmbedding>{{QStringLiteral("k"), {1, 2}}});
        auto dropped = std::make_shared<ChatDocument>(
            QStringLiteral("/d.txt"), QList<ChatDocumentEmbedding>{{QStringLiteral("d"), {3}}});
        chat->setDocuments({kept, dropped});
        chat->setDocuments({kept});
        ChatConfig config = chat->config();
        config.chat.model = QStringLiteral("some-other-model");
        chat->setConfig(config);
        chat->setUserSystemMessage(QStringLiteral("be brief"));
        chat->setMemoryMessages({QStringLiteral("likes tea")});
        chat->setIsFavourite(true);
        f.close();
        QCOMPARE(f.count(QStringLiteral("document_chunks")), 1);
        f.reopen();
        const auto loaded = openChat(f, id);
        QCOMPARE(loaded->documents().size(), 1);
        QCOMPARE(loaded->documents()[0]->id(), kept->id());
        // The vectors come with the chat, the texts stay in the store until asked for.
        QCOMPARE(loaded->documents()[0]->embeddings().size(), 1);
        QCOMPARE(loaded->documents()[0]->embeddings()[0].vector, kept->embeddings()[0].vector);
        QCOMPARE(loaded->documents()[0]->storedTexts()->chunkTexts({0}).result(),
                 QStringList{QStringLiteral("k")});
        QCOMPARE(loaded->config(), config);
        QCOMPARE(loaded->userSystemMessage(), QStringLiteral("be brief"));
        QCOMPARE(loaded->memoryMessages(), QStringList{QStringLiteral("likes tea")});
        QVERIFY(loaded->isFavourite());
    }

    // Opening a chat counts the tokens of its messages for the context marker and stores the
    // counts; that is reading, not editing: the chat keeps its last-edit date.
    void readingAChatKeepsItsLastEdit() {
        StoreFixture f;
        Chat temporary(std::nullopt, ChatConfig::defaultConfig());
        temporary.setMessages({liveMessage(ChatRole::user, QStringLiteral("hi"), 1),
                               liveMessage(ChatRole::assistant, QStringLiteral("hello"), 2)});
        const qint64 id = result(f.store().keep(temporary));
        const QDateTime lastEdit = *result(f.store().loadChat(id))->lastEdit;
        QTest::qWait(5);
        const auto chat = openChat(f, id);
        QVERIFY(!chat->messages().first()->tokenCost());
        QCoro::waitFor(ChatServiceCoordinator::buildChatContext(chat, std::nullopt, false));
        f.store().drain();
        f.reopen();
        const auto stored = result(f.store().loadChat(id));
        QVERIFY(stored->sortedMessages.first().tokenCost); // the counts were stored
        QCOMPARE(*stored->lastEdit, lastEdit);
    }

    void loadingWritesNothingBack() {
        StoreFixture f;
        Chat temporary(std::nullopt, ChatConfig::defaultConfig());
        temporary.setMessages({liveMessage(ChatRole::user, QStringLiteral("hi"), 1)});
        const qint64 id = result(f.store().keep(temporary));
        const QDateTime lastEdit = *result(f.store().loadChat(id))->lastEdit;
        QTest::qWait(5);
        StdoutCapture out;
        const auto chat = openChat(f, id);
        f.store().drain();
        QCOMPARE(out.take(), QString());
        QVERIFY(chat->persistantBacking());
        f.reopen();
        const auto stored = result(f.store().loadChat(id));
        QCOMPARE(*stored->lastEdit, lastEdit);
        QCOMPARE(stored->sortedMessages.size(), 1);
        QVERIFY(!QCoro::waitFor(f.store().openChat(PersistentIdentifier{id + 1})));
    }

    void anActorWritesOnlyItsOwnBoundChat() {
        StoreFixture f;
        const qint64 mine = result(f.store().createChat());
        const qint64 other = result(f.store().createChat());
        const PersistantChat::Message same = message("same", "user", "before", 1);
        for (qint64 chat : {mine, other})
            result(f.store().syncMessages(chat, {same}, {}));
        const auto actor = f.store().makeChatActor();
        actor->saveTitle(QStringLiteral("unbound")); // before binding: dropped
        actor->loadChat(PersistentIdentifier{mine});
        PersistantChat::Message changed = same;
        changed.content = QStringLiteral("after");
        actor->updateMessage(changed);
        actor->saveTitle(QStringLiteral("bound"));
        f.close();
        f.reopen();
        const auto stored = result(f.store().loadChat(mine));
        QCOMPARE(stored->title, QStringLiteral("bound"));
        QCOMPARE(stored->sortedMessages.at(0).content, QStringLiteral("after"));
        const auto untouched = result(f.store().loadChat(other));
        QVERIFY(!untouched->title);
        QCOMPARE(untouched->sortedMessages.at(0).content, QStringLiteral("before"));
    }

    // The file stops taking writes (its disk full) while an exchange comes in, and later takes
    // them again. What the chat showed reaches the file then, whichever road comes first: each
    // message once, in order, the reply as it last was. Meanwhile what was stored before stays
    // as it was, and the user hears of the failure once, not for every change.
    void changesTheFileRefusedLandOnceItTakesThemAgain_data() {
        QTest::addColumn<QString>("road");
        QTest::newRow("the next change") << "change";
        QTest::newRow("a switch to another chat") << "switch";
        QTest::newRow("the store closing, as at quit") << "close";
    }
    void changesTheFileRefusedLandOnceItTakesThemAgain() {
        QFETCH(QString, road);
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        const qint64 other = result(f.store().createChat());
        auto chat = openChat(f, id);
        chat->appendMessage(liveMessage(ChatRole::user, QStringLiteral("First question"), 1));
        chat->appendMessage(liveMessage(ChatRole::assistant, QStringLiteral("First answer"), 2));
        f.store().drain();
        QSignalSpy failed(&f.store(), &ChatStore::operationFailed);

        fillTheDisk(f.store());
        const QString longText(20000, u'x'); // longer than a page: it needs new pages
        chat->appendMessage(liveMessage(ChatRole::user, longText, 3));
        auto reply = liveMessage(ChatRole::assistant, QString(), 4);
        chat->appendMessage(reply);
        reply->setContent(QStringLiteral("Second answer ") + longText);
        chat->messageDidChange(reply.get());
        f.store().drain();
        QCOMPARE(storedTexts(f, id), (QStringList{"First question", "First answer"}));
        const ChatStore::Unsaved unsaved = f.store().unsaved();
        QCOMPARE(unsaved.changes, 3);
        QCOMPARE(unsaved.chatIds, QList<qint64>{id});
        QVERIFY2(unsaved.reason.contains(QStringLiteral("full")), qPrintable(unsaved.reason));
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 1);

        freeSpace(f.store());
        QCOMPARE(f.store().unsaved().changes, 3); // nothing has tried them since
        QStringList expected{"First question", "First answer", longText,
                             QStringLiteral("Second answer ") + longText};
        if (road == u"change") {
            chat->appendMessage(liveMessage(ChatRole::user, QStringLiteral("Third question"), 5));
            expected.append(QStringLiteral("Third question"));
            QTRY_COMPARE(f.store().unsaved().changes, 0);
        } else if (road == u"switch") {
            QVERIFY(QCoro::waitFor(f.store().openChat(PersistentIdentifier{other})));
            QTRY_COMPARE(f.store().unsaved().changes, 0);
        } else {
            f.store().close();
            QCOMPARE(f.store().unsaved().changes, 0);
        }

        f.reopen();
        QCOMPARE(storedTexts(f, id), expected);
        QCOMPARE(storedNumbers(f, id).size(), expected.size());
        QCOMPARE(storedNumbers(f, id).last(), expected.size());
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 1);
    }

    // A change the store refuses for a reason of its own (here a trigger aborts it) would fail
    // the same way each time: it is reported and dropped, and holds back none after it.
    void aChangeTheStoreRefusesHoldsNothingBack() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        f.close();
        QVERIFY(f.exec(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.content = 'refused' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        f.reopen();
        auto chat = openChat(f, id);
        QSignalSpy failed(&f.store(), &ChatStore::operationFailed);
        chat->appendMessage(liveMessage(ChatRole::user, QStringLiteral("refused"), 1));
        chat->appendMessage(liveMessage(ChatRole::user, QStringLiteral("taken"), 2));
        f.store().drain();
        QCOMPARE(f.store().unsaved().changes, 0);
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 1);
        f.reopen();
        QCOMPARE(storedTexts(f, id), QStringList{"taken"});
    }

    // A change too big for the room the file has left holds back the later changes of its own
    // chat, which keep their order; another chat's changes that fit are made at once.
    void aRefusedChangeHoldsBackOnlyItsOwnChat() {
        StoreFixture f;
        const qint64 a = result(f.store().createChat());
        const qint64 b = result(f.store().createChat());
        auto chatA = openChat(f, a);
        auto chatB = openChat(f, b);
        fillTheDisk(f.store());
        const QString big(400000, u'x');
        chatA->appendMessage(liveMessage(ChatRole::user, big, 1));
        chatA->appendMessage(liveMessage(ChatRole::user, QStringLiteral("after the big one"), 2));
        QStringList small;
        for (int i = 0; i < 5; ++i) {
            small.append(QStringLiteral("small %1").arg(i));
            chatB->appendMessage(liveMessage(ChatRole::user, small.last(), 10 + i));
        }
        f.store().drain();
        QCOMPARE(storedTexts(f, b), small);
        QCOMPARE(storedTexts(f, a), QStringList{});
        const ChatStore::Unsaved unsaved = f.store().unsaved();
        QCOMPARE(unsaved.chatIds, QList<qint64>{a});
        QCOMPARE(unsaved.changes, 2);

        freeSpace(f.store());
        f.reopen();
        QCOMPARE(storedTexts(f, a), (QStringList{big, QStringLiteral("after the big one")}));
        QCOMPARE(storedNumbers(f, a), (QList<qint64>{1, 2}));
        QCOMPARE(storedTexts(f, b), small);
    }

    // While the file refuses, a later copy of a record takes the place of the one waiting: a
    // streaming reply's saves and a title set three times wait as one change each, where each
    // first came, and land as they last were.
    void aLaterCopyOfARecordReplacesTheWaitingOne() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        auto chat = openChat(f, id);
        fillTheDisk(f.store());
        const QString longText(20000, u'x'); // longer than a page: it needs new pages
        chat->appendMessage(liveMessage(ChatRole::user, longText, 1));
        auto reply = liveMessage(ChatRole::assistant, QString(), 2);
        chat->appendMessage(reply);
        for (int part = 1; part <= 5; ++part) {
            reply->setContent(QStringLiteral("Save %1 ").arg(part) + longText);
            chat->messageDidChange(reply.get());
            chat->setTitle(QStringLiteral("Title %1").arg(part));
        }
        f.store().drain();
        // The two messages added, the reply's last copy, the last title.
        QCOMPARE(f.store().unsaved().changes, 4);

        freeSpace(f.store());
        f.reopen();
        QCOMPARE(storedTexts(f, id), (QStringList{longText, QStringLiteral("Save 5 ") + longText}));
        QCOMPARE(result(f.store().loadChat(id))->title, std::optional<QString>("Title 5"));
    }

    // Housekeeping of a chat (a token count stored) queued while the chat's change waits for the
    // file waits behind it, yet it is nothing the user did: the changes said unsaved are the
    // user's alone. It lands with the change once the file takes it.
    void housekeepingHeldBehindAWaitingChangeIsNotCountedUnsaved() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        auto chat = openChat(f, id);
        fillTheDisk(f.store());
        chat->appendMessage(liveMessage(ChatRole::user, QString(20000, u'x'), 1));
        f.store().drain();
        QCOMPARE(f.store().unsaved().changes, 1);
        f.store().enqueueChange(
            std::make_shared<const std::atomic<qint64>>(id),
            [](StoreConnection &c, qint64 chatId) {
                StoredChatWriter(c).saveMemoryMessages(chatId, {QStringLiteral("counted")});
            },
            QStringLiteral("memoryMessages"), ChatStore::ChangeOf::housekeeping);
        f.store().drain();
        const ChatStore::Unsaved unsaved = f.store().unsaved();
        QCOMPARE(unsaved.changes, 1);
        QCOMPARE(unsaved.chatIds, QList<qint64>{id});

        freeSpace(f.store());
        f.store().drain();
        QCOMPARE(f.store().unsaved().changes, 0);
        const std::optional<PersistantChat> stored = result(f.store().loadChat(id));
        QCOMPARE(stored->sortedMessages.size(), 1);
        QCOMPARE(stored->memoryMessages, QStringList{"counted"});
    }

    // A chat deleted while its changes wait takes them along: they are neither tried nor told.
    void aDeletedChatsWaitingChangesAreForgotten() {
        StoreFixture f;
        const qint64 a = result(f.store().createChat());
        const qint64 b = result(f.store().createChat());
        auto chatA = openChat(f, a);
        auto chatB = openChat(f, b);
        fillTheDisk(f.store());
        const QString longText(20000, u'x');
        chatA->appendMessage(liveMessage(ChatRole::user, longText, 1));
        chatA->setTitle(QStringLiteral("Gone"));
        chatB->appendMessage(liveMessage(ChatRole::user, longText, 2));
        f.store().drain();
        QCOMPARE(f.store().unsaved().chatIds, (QList<qint64>{a, b}));

        QVERIFY(result(f.store().deleteChat(a)));
        const ChatStore::Unsaved unsaved = f.store().unsaved();
        QCOMPARE(unsaved.chatIds, QList<qint64>{b});
        QCOMPARE(unsaved.changes, 1);
    }

    // Another program holds the write lock while changes of several chats wait: one refusal by
    // the lock ends the store's pass, since every later write would wait out the same lock, so
    // a pass costs one wait, not one per chat.
    void aLockEndsTheStoresPassAfterOneWait() {
        constexpr int busyWaitMs = 500;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tavrin/tavrin_database.store"));
        ChatStore store;
        store.open(path, busyWaitMs);
        QList<qint64> chats;
        for (int i = 0; i < 4; ++i)
            chats.append(result(store.createChat()));
        const QString name = QStringLiteral("other-program");
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery lock(other);
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            for (const qint64 id : std::as_const(chats))
                store.enqueueChange(std::make_shared<const std::atomic<qint64>>(id),
                                    [](StoreConnection &c, qint64 chatId) {
                                        StoredChatWriter(c).saveTitle(chatId,
                                                                      QStringLiteral("Waited"));
                                    });
            store.drain();
            QCOMPARE(store.unsaved().chatIds, chats);

            QElapsedTimer pass;
            pass.start();
            store.drain();
            // One wait for the lock; a wait per chat would take four.
            QVERIFY2(pass.elapsed() < busyWaitMs * 5 / 2,
                     qPrintable(QString::number(pass.elapsed())));
            QCOMPARE(store.unsaved().changes, 4);
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        }
        QSqlDatabase::removeDatabase(name);
        store.drain();
        QCOMPARE(store.unsaved().changes, 0);
        for (const qint64 id : std::as_const(chats))
            QCOMPARE(result(store.loadChat(id))->title, std::optional<QString>("Waited"));
    }

    // As the store closes (a quit), another program holds the write lock while two temporary
    // chats are kept: the first keep waits the lock out and is refused, and what is queued
    // behind it (the second keep, the close's last try) is refused at once, so that the quit
    // takes one wait, not one per write. While the store runs on, each keep waits its own: the
    // other program lets go while the second keep waits, and it is made. So it is after
    // housekeeping, which is refused at once: it has waited nothing out. The second keep's wait,
    // if it waits, is held until the other program has let go: whatever the machine's speed,
    // the lock goes within that wait.
    void aClosingStoreWaitsOutALockOnce_data() {
        QTest::addColumn<bool>("closing");
        QTest::addColumn<bool>("housekeepingFirst");
        QTest::newRow("the store closes") << true << false;
        QTest::newRow("the store runs on") << false << false;
        QTest::newRow("the store closes, housekeeping first") << true << true;
    }
    void aClosingStoreWaitsOutALockOnce() {
        QFETCH(bool, closing);
        QFETCH(bool, housekeepingFirst);
        constexpr int busyWaitMs = 1000;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tavrin/tavrin_database.store"));
        ChatStore store;
        store.open(path, busyWaitMs);
        const QString name = QStringLiteral("other-program");
        const auto removed = qScopeGuard([&name] { QSqlDatabase::removeDatabase(name); });
        const auto letGo = qScopeGuard([] { HeldSqlite::letLockWaitGo(); });
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery lock(other);
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            // The store thread held until everything below is queued, the close begun included.
            QSemaphore go;
            QFuture<void> holding = store.enqueueRead([&go](StoreConnection &) { go.acquire(); });
            PersistantChat first;
            first.title = QStringLiteral("First");
            PersistantChat second;
            second.title = QStringLiteral("Second");
            QFuture<void> firstWrite = housekeepingFirst
                                           ? store.enqueueHousekeeping([](StoreConnection &c) {
                                                 c.run("DELETE FROM chats WHERE id = -1");
                                             })
                                           : QFuture<void>(store.keep(first));
            // Once the first write is over: the next wait for the lock is held.
            QFuture<void> between =
                store.enqueueRead([](StoreConnection &) { HeldSqlite::holdNextLockWait(); });
            QFuture<qint64> keptSecond = store.keep(second);
            if (closing)
                store.closeFile();
            go.release();
            // The second keep either waits for the lock, held in that wait, or is over.
            QTRY_VERIFY_WITH_TIMEOUT(HeldSqlite::lockWaitHeld() || keptSecond.isFinished(), 20'000);
            const bool secondWaited = HeldSqlite::lockWaitHeld();
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
            HeldSqlite::letLockWaitGo();
            result(holding);
            QVERIFY_THROWS_EXCEPTION(StoreError, firstWrite.waitForFinished());
            result(between);
            bool secondMade = false;
            try {
                secondMade = result(keptSecond) > 0;
            } catch (const StoreError &) {
            }
            QCOMPARE(secondWaited, !closing || housekeepingFirst);
            QCOMPARE(secondMade, !closing || housekeepingFirst);
        }
        store.close();
        ChatStore reopened;
        reopened.open(path);
        QCOMPARE(result(reopened.chatCount()), closing && !housekeepingFirst ? 0 : 1);
    }

    // While the file refuses a change and more work is queued behind, the queued operations do
    // not each try the waiting changes again: the last in line tries, once.
    void aPassIsSkippedWhileAChangeIsRefusedAndMoreWorkIsQueued() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        auto tries = std::make_shared<std::atomic<int>>(0);
        f.store().enqueueChange(
            std::make_shared<const std::atomic<qint64>>(id), [tries](StoreConnection &, qint64) {
                ++*tries;
                throw StoreError(QStringLiteral("disk full"), StoreError::Cause::fileRefusedChange);
            });
        f.store().drain();
        QCOMPARE(f.store().unsaved().changes, 1);

        // The store thread held until everything below is queued behind it.
        QSemaphore started;
        QSemaphore go;
        QFuture<void> holding = f.store().enqueueRead([&started, &go](StoreConnection &) {
            started.release();
            go.acquire();
        });
        started.acquire();
        const int before = tries->load();
        QList<QFuture<qint64>> reads;
        for (int i = 0; i < 4; ++i)
            reads.append(f.store().chatCount());
        QFuture<void> flushed = f.store().flush();
        go.release();
        result(holding);
        for (const QFuture<qint64> &read : std::as_const(reads))
            QCOMPARE(result(read), 1);
        result(flushed);
        QCOMPARE(tries->load() - before, 1);
        QCOMPARE(f.store().unsaved().changes, 1);
    }

    // Only a chat with no message, in the file or waiting for it, is deleted as empty; one
    // whose first prompt the full disk refused keeps it, and the prompt lands with the space.
    void onlyAChatWithoutMessagesIsDeletedAsEmpty_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("no message") << QString() << true;
        QTest::newRow("a message in the file") << QStringLiteral("stored") << false;
        QTest::newRow("a message waiting for a full disk") << QStringLiteral("waiting") << false;
    }
    void onlyAChatWithoutMessagesIsDeletedAsEmpty() {
        QFETCH(QString, message);
        QFETCH(bool, deleted);
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        auto chat = openChat(f, id);
        const QString longText(20000, u'x');
        if (message == QLatin1String("waiting"))
            fillTheDisk(f.store());
        if (!message.isEmpty())
            chat->appendMessage(liveMessage(ChatRole::user, longText, 1));
        QCOMPARE(result(f.store().deleteIfEmpty(id)), deleted);
        freeSpace(f.store());
        f.reopen();
        const std::optional<PersistantChat> stored = result(f.store().loadChat(id));
        QCOMPARE(stored.has_value(), !deleted);
        if (stored)
            QCOMPARE(storedTexts(f, id), QStringList{longText});
    }

    // Whatever ran before, the user's next change, made while another program holds the write
    // lock for a moment, waits for the lock and lands rather than being refused at once: work
    // that never waits for the lock (a read trying the changes that wait, the clean-up of an
    // empty chat, a token count stored) gives the usual wait back, and no write leaves a read of
    // the file open (a copy of a message the file lacks), which would make the next write give up
    // at once.
    void aWriteWaitsForTheLockWhateverRanBefore_data() {
        QTest::addColumn<QString>("work");
        QTest::newRow("a read with a change waiting") << "read";
        QTest::newRow("the clean-up of an empty chat") << "clean-up";
        QTest::newRow("a token count stored") << "token count";
        QTest::newRow("a copy of a message the file lacks") << "lost message";
    }
    void aWriteWaitsForTheLockWhateverRanBefore() {
        QFETCH(QString, work);
        StoreFixture f;
        ChatStore &store = f.store();
        const qint64 id = result(store.createChat());
        std::shared_ptr<Chat> chat;
        if (work == QLatin1String("read")) {
            chat = openChat(f, id);
            fillTheDisk(store);
            chat->appendMessage(liveMessage(ChatRole::user, QString(20000, u'x'), 1));
            store.drain();
            QCOMPARE(store.unsaved().changes, 1);
            QVERIFY(result(store.loadChat(id)));
            QCOMPARE(store.unsaved().changes, 1);
            freeSpace(store);
        } else if (work == QLatin1String("clean-up")) {
            QVERIFY(result(store.deleteIfEmpty(result(store.createChat()))));
        } else if (work == QLatin1String("lost message")) {
            result(store.updateMessage(id, message(QStringLiteral("gone"), QStringLiteral("user"),
                                                   QStringLiteral("?"), 1)));
        } else {
            Chat temporary(std::nullopt, ChatConfig::defaultConfig());
            temporary.setMessages({liveMessage(ChatRole::user, QStringLiteral("hi"), 1)});
            chat = openChat(f, result(store.keep(temporary)));
            QCoro::waitFor(ChatServiceCoordinator::buildChatContext(chat, std::nullopt, false));
            store.drain();
        }
        QCoreApplication::processEvents(); // what the full disk refused is told
        QSignalSpy failed(&store, &ChatStore::operationFailed);
        const QString name = QStringLiteral("other-program");
        // After the connection below has gone, also when a check fails.
        const auto forget = qScopeGuard([&name] { QSqlDatabase::removeDatabase(name); });
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            other.setDatabaseName(f.path());
            QVERIFY(other.open());
            QSqlQuery lock(other);
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            QTimer release;
            release.setSingleShot(true);
            connect(&release, &QTimer::timeout, [&lock] { lock.exec(QStringLiteral("ROLLBACK")); });
            const QFuture<void> saving = store.saveTitle(id, QStringLiteral("Ours"));
            release.start(200);
            QTRY_VERIFY(saving.isFinished());
            QVERIFY_THROWS_NO_EXCEPTION(result(saving));
            QVERIFY(!release.isActive());
        }
        store.drain();
        QCOMPARE(store.unsaved().changes, 0);
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 0);
        QCOMPARE(result(store.loadChat(id))->title, std::optional<QString>("Ours"));
    }

    void aDeletedChatTakesNoMoreWrites() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        auto chat = openChat(f, id);
        QVERIFY(result(f.store().deleteChat(id)));
        chat->appendMessage(liveMessage(ChatRole::user, QStringLiteral("late"), 1));
        chat->setTitle(QStringLiteral("late"));
        f.close();
        QCOMPARE(f.count(QStringLiteral("chats")), 0);
        QCOMPARE(f.count(QStringLiteral("messages")), 0);
    }
};

QTEST_GUILESS_MAIN(tst_PersistantChatStore)
#include "tst_PersistantChatStore.moc"
