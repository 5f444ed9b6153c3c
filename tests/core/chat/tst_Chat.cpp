/*
 * Tests how Chat behaves as a plain in-memory conversation and how it writes to an
 * InMemoryChatStore, which records every operation it receives, once the chat is loaded through
 * Chat::initFromPersistant. Most cases follow one pattern: load a stored chat with
 * loadPersistentChat, clear the store's log, act on the chat, then compare the recorded operation
 * names, the ids reported as added and removed, and the payloads copied into each operation. A
 * chat built without a store must leave the log empty while its own state still changes. Each
 * data-driven case pairs a _data slot that fills QTest columns with a slot of the same name that
 * fetches them per row.
 */
#include "support/InMemoryChatStore.h"
#include "support/TestMain.h"

#include "core/chat/Chat.h"
#include "core/chat/PersistantChat.h"
#include "core/settings/AppSettings.h"

#include <QRegularExpression>
#include <QScopeGuard>

namespace {
// Shorthand for a shared ChatMessage; the role may be absent and the content defaults to an empty
// string.
std::shared_ptr<ChatMessage> message(const QString &id, std::optional<ChatRole> role,
                                     const QString &content = {}) {
    return std::make_shared<ChatMessage>(id, role, content);
}

// An assistant message with one tool call, answered or not.
std::shared_ptr<ChatMessage> assistantCalling(const QString &id, bool answered) {
    auto assistant = message(id, ChatRole::assistant);
    // The call id is "call-" followed by the message id, so every message built here carries its
    // own call id.
    auto call = std::make_shared<ChatToolCall>(QStringLiteral("call-") + id,
                                               QStringLiteral("read_file"), QStringLiteral("{}"));
    // Without a result the call stays pending; the removeOrphanToolMessages rows treat tool
    // messages after a pending call differently from those after an answered one.
    if (answered)
        call->setResult(QStringLiteral("done"));
    // The single call is keyed by the string index "0".
    assistant->setToolCalls({{QStringLiteral("0"), call}});
    return assistant;
}

// Keeps the ids in list order with repeats, so a comparison checks order and duplicates as well as
// membership.
QStringList ids(const Chat::MessageList &messages) {
    QStringList result;
    for (const auto &m : messages)
        result.append(m->id());
    return result;
}

// The role is kept as its raw value through chatRoleRawValue, and the timestamp is the current
// time, so two calls never match on timestamp.
PersistantChat::Message storedMessage(const QString &id, ChatRole role, const QString &content) {
    PersistantChat::Message stored;
    stored.id = id;
    stored.role = chatRoleRawValue(role);
    stored.content = content;
    stored.timestamp = QDateTime::currentDateTime();
    return stored;
}
} // namespace

// QTest runs each private slot as one case, initTestCase before all of them; a _data slot supplies
// the rows for the slot named without the suffix.
class tst_Chat : public QObject {
    Q_OBJECT

private:
    // A persistent chat loaded from a stored chat with one user message; the log starts empty.
    std::shared_ptr<Chat> loadPersistentChat(InMemoryChatStore &store) {
        PersistantChat stored;
        stored.uid = QStringLiteral("CHAT-1");
        stored.sortedMessages = {storedMessage(QStringLiteral("M1"), ChatRole::user, "hi")};
        // The copy returned by insert, not the local one, is loaded; its storeID is what later
        // operations refer to.
        const PersistantChat inserted = store.insert(stored);
        auto chat = Chat::initFromPersistant(inserted, store);
        // Loading logs a loadChat operation (see loadingWritesNothingBack); clearing it lets each
        // test count only what it causes itself.
        store.clearOperations();
        return chat;
    }

private slots:
    // Shared setup from TestMain.h, run once before any case.
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void newChatHasUpperCaseUuidAndDefaultPrompts() {
        Chat chat;
        // Static, so the pattern is compiled once; it is anchored at both ends and allows only
        // digits and A–F, so a lower-case uuid fails.
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        // 36 characters: 32 hex digits and 4 hyphens.
        QCOMPARE(chat.id().size(), 36);
        QVERIFY2(uuid.match(chat.id()).hasMatch(), qPrintable(chat.id()));
        // The default prompt's length is pinned and it must be a single line, so any edit to that
        // text fails here.
        QCOMPARE(Chat::defaultInternalSystemMessage.size(), 433);
        QVERIFY(!Chat::defaultInternalSystemMessage.contains(QLatin1Char('\n')));
        QCOMPARE(chat.internalSystemMessage(), Chat::defaultInternalSystemMessage);
        // System messages are the internal prompt followed by the user prompt; a new chat's user
        // prompt is an empty string, not an absent one.
        QCOMPARE(chat.systemMessages(),
                 QStringList({Chat::defaultInternalSystemMessage, QString("")}));
        QVERIFY(!chat.persistantBacking());
        QVERIFY(!chat.isFavourite());
        QVERIFY(chat.messages().isEmpty());
        // The config must equal one built from the shared settings as they are at this moment.
        QCOMPARE(chat.config(), ChatConfig::fromSettings(AppSettings::shared()));
    }

    void loadedChatWithoutInternalPromptHasEmptyPrompt() {
        InMemoryChatStore store;
        // insert({}) stores a chat with every field defaulted; the user prompt is set only on the
        // local copy that gets loaded.
        PersistantChat stored = store.insert({});
        stored.userSystemMessage = QStringLiteral("Be brief.");
        auto chat = Chat::initFromPersistant(stored, store);
        // With no stored internal prompt the chat gets an empty one, not the default checked in
        // the previous case.
        QCOMPARE(chat->internalSystemMessage(), QString(""));
        QCOMPARE(chat->systemMessages(), QStringList({QString(""), QStringLiteral("Be brief.")}));
        // A stored chat without a uid still gets an id of its own.
        QCOMPARE(chat->id().size(), 36);
    }

    void loadingWritesNothingBack() {
        InMemoryChatStore store;
        PersistantChat stored;
        stored.uid = QStringLiteral("CHAT-1");
        stored.title = QStringLiteral("Title");
        stored.userSystemMessage = QStringLiteral("user prompt");
        stored.internalSystemMessage = QStringLiteral("internal");
        stored.memoryMessages = {QStringLiteral("remember")};
        stored.isFavourite = true;
        stored.configData = ChatConfig::defaultConfig().toJsonData();
        stored.documents = {
            {QStringLiteral("D1"), QStringLiteral("/a.txt"), QList<PersistantChat::Embedding>{}},
            {QStringLiteral("D2"), std::nullopt, QList<PersistantChat::Embedding>{}}};
        stored.sortedMessages = {storedMessage(QStringLiteral("M1"), ChatRole::user, "a"),
                                 storedMessage(QStringLiteral("M2"), ChatRole::assistant, "b")};
        stored = store.insert(stored);

        auto chat = Chat::initFromPersistant(stored, store);

        // Loading only reads: the one logged operation is loadChat, with no save or sync.
        QCOMPARE(store.operationNames(), QStringList({QStringLiteral("loadChat")}));
        // The store still holds both messages, so loading removed nothing.
        QCOMPARE(store.chat(PersistentIdentifier{stored.storeID})->sortedMessages.size(), 2);
        QCOMPARE(chat->id(), QStringLiteral("CHAT-1"));
        QCOMPARE(ids(chat->messages()), QStringList({"M1", "M2"}));
        QCOMPARE(chat->documents().size(), 1); // the document without a path stays behind
        QCOMPARE(chat->title(), QStringLiteral("Title"));
        QCOMPARE(chat->internalSystemMessage(), QStringLiteral("internal"));
        QCOMPARE(chat->memoryMessages(), QStringList({"remember"}));
        QVERIFY(chat->isFavourite());
        QVERIFY(chat->persistantBacking());
        // Each loaded message has the chat as its delegate, which is how its later changes reach
        // the store.
        for (const auto &m : chat->messages())
            QCOMPARE(m->delegate(), static_cast<ChatMessageDelegate *>(chat.get()));
    }

    void appendingHandsOverTheAddedMessage() {
        InMemoryChatStore store;
        auto chat = loadPersistentChat(store);
        auto added = message(QStringLiteral("M2"), ChatRole::assistant, "reply");
        chat->appendMessage(added);

        QCOMPARE(added->delegate(), static_cast<ChatMessageDelegate *>(chat.get()));
        // One append gives exactly one syncMessages that carries only the new id and a copy of the
        // new message's content.
        QCOMPARE(store.operations().size(), 1);
        const auto &operation = store.operations().first();
        QCOMPARE(operation.name, QStringLiteral("syncMessages"));
        QCOMPARE(operation.addedIDs, QStringList({"M2"}));
        QVERIFY(operation.removedIDs.isEmpty());
        QCOMPARE(operation.addedMessages.first().content, QStringLiteral("reply"));
    }

    void removingHandsOverTheRemovedMessageAndKeepsItsDelegate() {
        InMemoryChatStore store;
        auto chat = loadPersistentChat(store);
        auto removed = chat->messages().first();
        // Emptying the list reports M1 as removed; the removed message still points at the chat as
        // its delegate afterwards.
        chat->setMessages({});
        QCOMPARE(store.operations().size(), 1);
        QVERIFY(store.operations().first().addedIDs.isEmpty());
        QCOMPARE(store.operations().first().removedIDs, QStringList({"M1"}));
        QCOMPARE(removed->delegate(), static_cast<ChatMessageDelegate *>(chat.get()));
    }

    void sameIdsHandOverTwoEmptySets_data() {
        QTest::addColumn<bool>("replace");
        QTest::newRow("reordered") << false;
        QTest::newRow("replaced by another object with the same id") << true;
    }

    // Reordering, or swapping in another object with the same id, changes no ids, yet setMessages
    // still sends one syncMessages with both sets empty.
    void sameIdsHandOverTwoEmptySets() {
        QFETCH(bool, replace);
        InMemoryChatStore store;
        auto chat = loadPersistentChat(store);
        // The list is now M1, M2; the cleared log then holds only what setMessages causes.
        chat->appendMessage(message(QStringLiteral("M2"), ChatRole::assistant));
        store.clearOperations();

        Chat::MessageList next = chat->messages();
        if (replace)
            next[1] = message(QStringLiteral("M2"), ChatRole::assistant, "other object");
        else
            std::swap(next[0], next[1]);
        chat->setMessages(next);

        QCOMPARE(store.operations().size(), 1);
        QCOMPARE(store.operations().first().name, QStringLiteral("syncMessages"));
        QVERIFY(store.operations().first().addedIDs.isEmpty());
        QVERIFY(store.operations().first().removedIDs.isEmpty());
        // The replacing object reports to the chat all the same.
        for (const auto &m : chat->messages())
            QCOMPARE(m->delegate(), static_cast<ChatMessageDelegate *>(chat.get()));
        // The replacing object reports its own change through its delegate, so an updateMessage
        // follows the sync.
        chat->messages().at(1)->setRelatedMessageIDs({QStringLiteral("M1")});
        QCOMPARE(store.operationNames(), QStringList({"syncMessages", "updateMessage"}));
    }

    // Lists written as ids; in the new list "=k" is the very object at position k of the old
    // one, a bare id a new object. The store gets the ids gained and lost as sets, whatever
    // part of the list changed and however often an id occurs.
    void handsOverTheIdsGainedAndLost_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("byAppend");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("removed");
        QTest::newRow("new message appended")
            << "A B C"
            << "=0 =1 =2 D" << false << QStringList{"D"} << QStringList{};
        QTest::newRow("new message through appendMessage")
            << "A B C"
            << "=0 =1 =2 D" << true << QStringList{"D"} << QStringList{};
        // Appending a new object with id A adds nothing, because A is already held.
        QTest::newRow("copy of a held id appended")
            << "A B C"
            << "=0 =1 =2 A" << false << QStringList{} << QStringList{};
        QTest::newRow("copy of a held id through appendMessage")
            << "A B C"
            << "=0 =1 =2 A" << true << QStringList{} << QStringList{};
        QTest::newRow("last two dropped")
            << "A B C D"
            << "=0 =1" << false << QStringList{} << QStringList{"C", "D"};
        QTest::newRow("middle one dropped")
            << "A B C D"
            << "=0 =2 =3" << false << QStringList{} << QStringList{"B"};
        // The dropped object had id A, but position 0 still holds A, so no id is lost.
        QTest::newRow("later copy of an id dropped")
            << "A B A"
            << "=0 =1" << false << QStringList{} << QStringList{};
        QTest::newRow("first copy of an id dropped")
            << "A B A"
            << "=1 =2" << false << QStringList{} << QStringList{};
        // C is lost and D gained; the new A object changes nothing because A is still held.
        QTest::newRow("tail replaced by a held id and a new one")
            << "A B C"
            << "=0 =1 A D" << false << QStringList{"D"} << QStringList{"C"};
        QTest::newRow("one new id twice") << "A"
                                          << "=0 X X" << false << QStringList{"X"} << QStringList{};
        // B is lost and C gained; A comes back as a new object but its id was never lost.
        QTest::newRow("whole list replaced")
            << "A B"
            << "C A" << false << QStringList{"C"} << QStringList{"B"};
    }

    void handsOverTheIdsGainedAndLost() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, byAppend);
        QFETCH(QStringList, added);
        QFETCH(QStringList, removed);
        InMemoryChatStore store;
        auto chat = loadPersistentChat(store);
        Chat::MessageList old;
        for (const QString &id : before.split(' '))
            old.append(message(id, ChatRole::user));
        // Installing the before list first lets "=k" tokens refer to objects the chat already
        // holds; the sync this causes is cleared below.
        chat->setMessages(old);
        Chat::MessageList next;
        QStringList nextIDs;
        for (const QString &token : after.split(' ')) {
            // "=k" reuses old object k itself, sharing identity; a bare token builds a new object
            // with that id.
            next.append(token.startsWith('=') ? old.at(token.mid(1).toInt())
                                              : message(token, ChatRole::user));
            // nextIDs keeps each id once in order of first appearance, e.g. "A" then "=0 X X"
            // gives A, X.
            if (!nextIDs.contains(next.last()->id()))
                nextIDs.append(next.last()->id());
        }
        store.clearOperations();

        if (byAppend)
            chat->appendMessage(next.last());
        else
            chat->setMessages(next);

        QCOMPARE(ids(chat->messages()), ids(next));
        QCOMPARE(store.operations().size(), 1);
        QCOMPARE(store.operations().first().addedIDs, added);
        QCOMPARE(store.operations().first().removedIDs, removed);
        for (const auto &m : chat->messages())
            QCOMPARE(m->delegate(), static_cast<ChatMessageDelegate *>(chat.get()));
        // The chat's own account of its ids follows: emptying it loses each id once.
        chat->setMessages({});
        QCOMPARE(store.operations().last().removedIDs, nextIDs);
        QVERIFY(store.operations().last().addedIDs.isEmpty());
    }

    // A stored chat without a configuration of its own, no data or empty data, takes the current
    // settings and keeps them once they are used; one with its configuration takes that.
    void storedConfigurationOrTheSettings_data() {
        QTest::addColumn<std::optional<QByteArray>>("configData");
        QTest::addColumn<bool>("fromSettings");
        ChatConfig own = ChatConfig::defaultConfig();
        // A model different from the default makes this row's config distinguishable from both the
        // defaults and the settings.
        own.chat.model = QStringLiteral("gpt-4o");
        QTest::newRow("no data") << std::optional<QByteArray>() << true;
        // Empty data counts the same as no data: the settings are used.
        QTest::newRow("empty data") << std::optional<QByteArray>(QByteArray("")) << true;
        QTest::newRow("its own") << std::optional<QByteArray>(own.toJsonData()) << false;
    }
    void storedConfigurationOrTheSettings() {
        QFETCH(std::optional<QByteArray>, configData);
        QFETCH(bool, fromSettings);
        // Settings unlike the built-in defaults: a chat given those is told apart.
        AppSettings &settings = AppSettings::shared();
        const qint64 before = settings.chatConfig().contextWindow();
        // The guard puts the shared context window back when the function returns, including the
        // early return of a failed check, so other cases see the original settings.
        const auto restore = qScopeGuard([&] { settings.chatConfig().setContextWindow(before); });
        // 1234 makes the settings differ from the built-in defaults, so a chat that took its
        // config from the settings can be told apart.
        settings.chatConfig().setContextWindow(1234);
        InMemoryChatStore store;
        PersistantChat stored;
        stored.configData = configData;
        auto chat = Chat::initFromPersistant(store.insert(stored), store);
        const ChatConfig expected = fromSettings ? ChatConfig::fromSettings(settings)
                                                 : ChatConfig::fromJsonData(configData);
        QCOMPARE(chat->config(), expected);
        store.clearOperations();
        // Only a settings-derived config is written, and only on the first call; a chat with its
        // own config writes nothing at all.
        chat->keepConfigInUse();
        chat->keepConfigInUse(); // kept once
        QCOMPARE(store.operationNames(),
                 fromSettings ? QStringList({"saveConfig"}) : QStringList());
        if (fromSettings)
            QCOMPARE(*store.operations().first().config, expected);
    }

    void changingTheModelHandsOverTheWholeConfiguration() {
        InMemoryChatStore store;
        auto chat = loadPersistentChat(store);
        ChatConfig config = chat->config();
        config.chat.model = QStringLiteral("gpt-4o");
        // One setConfig writes the whole configuration in a single saveConfig, not just the
        // changed model.
        chat->setConfig(config);
        QCOMPARE(store.operationNames(), QStringList({"saveConfig"}));
        QCOMPARE(*store.operations().first().config, config);
    }

    void singlePropertyWritesArriveInOrder() {
        InMemoryChatStore store;
        auto chat = loadPersistentChat(store);
        chat->setTitle(QStringLiteral("one"));
        chat->setTitle(QStringLiteral("two"));
        chat->setTitle(QStringLiteral("three"));
        // No equality check stops the write, so four saveTitle operations are logged.
        chat->setTitle(QStringLiteral("three")); // the same title again is handed over again
        chat->setUserSystemMessage(std::nullopt);
        chat->setMemoryMessages({QStringLiteral("line")});
        chat->setIsFavourite(true);
        chat->setToolAssistant(true);
        // Neither setToolAssistant nor this call appears in the expected log: both change the chat
        // without writing to the store.
        chat->setInternalSystemMessage(QStringLiteral("not stored"));

        QCOMPARE(store.operationNames(),
                 QStringList({"saveTitle", "saveTitle", "saveTitle", "saveTitle",
                              "saveUserSystemMessage", "saveMemoryMessages", "saveFavourite"}));
        QCOMPARE(store.operations().at(0).text, QStringLiteral("one"));
        QCOMPARE(store.operations().at(2).text, QStringLiteral("three"));
        // The operation's chat field names the stored record, which now holds the last value of
        // each property.
        const PersistantChat stored = *store.chat(store.operations().first().chat);
        QCOMPARE(stored.title, QStringLiteral("three"));
        QCOMPARE(stored.memoryMessages, QStringList({"line"}));
        QCOMPARE(stored.isFavourite, true);
    }

    void documentsHandOverTheirDiff() {
        InMemoryChatStore store;
        auto chat = loadPersistentChat(store);
        // Each ChatDocument carries its own id, which the second sync reports as removed.
        auto first =
            std::make_shared<ChatDocument>(QStringLiteral("/a"), QList<ChatDocumentEmbedding>{});
        auto second =
            std::make_shared<ChatDocument>(QStringLiteral("/b"), QList<ChatDocumentEmbedding>{});
        chat->setDocuments({first, second});
        // Only first is lost; second was already held, so nothing is added.
        chat->setDocuments({second});
        QCOMPARE(store.operationNames(), QStringList({"syncDocuments", "syncDocuments"}));
        QCOMPARE(store.operations().at(0).addedIDs.size(), 2);
        QCOMPARE(store.operations().at(1).removedIDs, QStringList({first->id()}));
        QVERIFY(store.operations().at(1).addedIDs.isEmpty());
    }

    void messageChangesReachTheStoreAsUpdates() {
        InMemoryChatStore store;
        auto chat = loadPersistentChat(store);
        auto m = chat->messages().first();
        // setContent does not notify the delegate; the caller has to report the change through
        // messageDidChange.
        m->setContent(QStringLiteral("streamed")); // no report of its own
        QVERIFY(store.operations().isEmpty());
        chat->messageDidChange(m.get());
        m->setRelatedMessageIDs({QStringLiteral("M0")}); // reports by itself
        QCOMPARE(store.operationNames(), QStringList({"updateMessage", "updateMessage"}));
        QCOMPARE(store.operations().at(0).message->content, QStringLiteral("streamed"));
        // A copy taken when the change was reported, not read later.
        QVERIFY(store.operations().at(0).message->relatedMessageID.isEmpty());
        QCOMPARE(store.operations().at(1).message->relatedMessageID, QStringList({"M0"}));
    }

    void temporaryChatHandsOverNothing() {
        InMemoryChatStore store;
        // No stored chat backs this one, so none of the calls below may reach the store.
        Chat chat;
        auto m = message(QStringLiteral("M1"), ChatRole::user, "hi");
        chat.appendMessage(m);
        chat.setTitle(QStringLiteral("title"));
        chat.setConfig(ChatConfig::defaultConfig());
        chat.setIsFavourite(true);
        chat.setMemoryMessages({QStringLiteral("x")});
        chat.setUserSystemMessage(QStringLiteral("y"));
        chat.setDocuments({});
        m->setRelatedMessageIDs({QStringLiteral("M0")});
        chat.messageDidChange(m.get());
        // The log stays empty even though the title and the message's delegate are set locally.
        QVERIFY(store.operations().isEmpty());
        QCOMPARE(chat.title(), QStringLiteral("title"));
        QCOMPARE(m->delegate(), static_cast<ChatMessageDelegate *>(&chat));
    }

    void modelConfigFollowsToolAssistant() {
        ChatConfig config = ChatConfig::defaultConfig();
        config.chat.model = QStringLiteral("gpt-4o");
        config.tools.model = QStringLiteral("claude-3-opus-20240229");
        // No id is given here; the config's two sections name different models.
        Chat chat(std::nullopt, config);
        // modelConfig reads the chat section by default and the tools section once the chat is a
        // tool assistant.
        QCOMPARE(chat.modelConfig().model, QStringLiteral("gpt-4o"));
        chat.setToolAssistant(true);
        QCOMPARE(chat.modelConfig().model, QStringLiteral("claude-3-opus-20240229"));
    }

    void chatsWithTheSameIdAreEqual() {
        Chat a(QStringLiteral("SAME"), ChatConfig::defaultConfig());
        Chat b(QStringLiteral("SAME"), ChatConfig::defaultConfig());
        b.appendMessage(message(QStringLiteral("M1"), ChatRole::user));
        // Equality compares ids only: b's extra message makes no difference.
        QVERIFY(a == b);
        QVERIFY(!(a == Chat(QStringLiteral("OTHER"), ChatConfig::defaultConfig())));
    }

    void removeOrphanToolMessages_data() {
        // Each message: role letter (u user, a assistant with an answered call, p assistant with
        // a pending call, t tool, s system); the expected survivors by position.
        QTest::addColumn<QString>("roles");
        QTest::addColumn<QString>("kept");
        QTest::newRow("empty") << ""
                               << "";
        // The leading tool message has nothing before it and is dropped; the two user messages
        // stay.
        QTest::newRow("three, all looked at") << "tuu"
                                              << "12";
        // A tool message after an answered call stays, even two in a row.
        QTest::newRow("answered call") << "uat"
                                       << "012";
        QTest::newRow("answered call, two tool messages") << "uatt"
                                                          << "0123";
        // A tool message right after a user message is dropped.
        QTest::newRow("after a user message") << "ut"
                                              << "0";
        // A tool message after a pending call is dropped while the pending call itself stays.
        QTest::newRow("after a pending call") << "upt"
                                              << "01";
        QTest::newRow("pending call itself stays") << "up"
                                                   << "01";
        // Only the last six of eight messages are examined: the trailing tool message goes, the
        // leading one at 0 is never looked at.
        QTest::newRow("only the last six") << "tuuuuuut"
                                           << "0123456";
    }

    void removeOrphanToolMessages() {
        QFETCH(QString, roles);
        QFETCH(QString, kept);
        InMemoryChatStore store;
        auto chat = loadPersistentChat(store);
        Chat::MessageList messages;
        for (qsizetype i = 0; i < roles.size(); ++i) {
            // Ids are positions; the kept column lists them as single digits, which holds for up
            // to ten messages.
            const QString id = QString::number(i);
            switch (roles.at(i).toLatin1()) {
            case 'u':
                messages.append(message(id, ChatRole::user, "visible"));
                break;
            case 'a':
                messages.append(assistantCalling(id, true));
                break;
            case 'p':
                messages.append(assistantCalling(id, false));
                break;
            case 't':
                messages.append(message(id, ChatRole::tool, "result"));
                break;
            // 's', or any other letter, gives a system message.
            default:
                messages.append(message(id, ChatRole::system));
                break;
            }
        }
        chat->setMessages(messages);
        // The sync caused by installing the list is cleared, so only the removals are counted.
        store.clearOperations();

        chat->removeOrphanToolMessages();

        QStringList expected;
        for (QChar c : kept)
            expected.append(QString(c));
        QCOMPARE(ids(chat->messages()), expected);
        // Each removal is one write of the list and reaches the store as a removal.
        const qsizetype removals = roles.size() - kept.size();
        QCOMPARE(store.operations().size(), removals);
        for (const auto &operation : store.operations())
            QCOMPARE(operation.removedIDs.size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_Chat)
#include "tst_Chat.moc"
