/*
 * Tests that the chat store writes what it is given and keeps it across a reopen. Each test builds
 * its own StoreFixture and writes through keep, createChat, syncMessages, syncDocuments,
 * updateMessage, deleteChat or the save calls. It then reopens the fixture and reads the chat back
 * with loadChat, or closes it and counts rows in named tables. The assertions therefore check the
 * stored file, not values still held in memory. Printed stdout lines are checked too, through
 * StdoutCapture.
 */
#include "support/TestMain.h"

#include "StoreFixture.h"

// The stored records: what each write leaves in the file, read back after reopening it.
using Message = PersistantChat::Message;

// Qt Test runs each private slot as one test function, and a slot ending in _data supplies the
// rows for the test of the same name.
class tst_StoredChatWriter : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once, before the first test function.
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // keep writes a whole chat in one call, but not every field is taken as given: the uid is
    // replaced, the favourite flag comes back false, and no last user message is recorded.
    void keepStoresEverythingInOneGo() {
        StoreFixture f;
        PersistantChat values;
        values.configData = QByteArray(R"({"chat":{}})");
        values.userSystemMessage = QStringLiteral("be brief");
        // The list holds a text and an empty entry, and it must come back with both entries in the
        // same order.
        values.memoryMessages = {QStringLiteral("likes tea"), QString()};
        values.title = QStringLiteral("Tea");
        values.uid = QStringLiteral("IGNORED");
        values.isFavourite = true;
        values.sortedMessages = {message("B", "user", "later text first", 9),
                                 message("A", "assistant", "reply", 1)};
        PersistantChat::Document document;
        document.id = QStringLiteral("D");
        document.path = QStringLiteral("/tmp/doc.txt");
        // -1e300 checks that an extreme double is stored and read back without loss.
        document.embeddings =
            QList<PersistantChat::Embedding>{{QStringLiteral("chunk"), {0.5, -1e300}}};
        values.documents = {document};

        // keep must print exactly one line to stdout and nothing else.
        StdoutCapture out;
        const qint64 id = result(f.store().keep(values));
        QCOMPARE(out.take(), QStringLiteral("Create persistent chat!\n"));
        // Reopening makes the following reads come from the file rather than from anything the
        // open store still holds.
        f.reopen();
        const auto chat = result(f.store().loadChat(id));
        QVERIFY(chat);
        QVERIFY(chat->uid != values.uid);
        QCOMPARE(chat->isFavourite, false);
        QCOMPARE(chat->configData, values.configData);
        QCOMPARE(chat->userSystemMessage, values.userSystemMessage);
        QCOMPARE(chat->memoryMessages, values.memoryMessages);
        QCOMPARE(chat->title, values.title);
        QVERIFY(!chat->lastUserMessage);
        // Live order, not timestamp order: that is the order the user saw.
        QCOMPARE(ids(*chat), QStringList({"B", "A"}));
        QCOMPARE(numbers(*chat), QList<qint64>({1, 2}));
        // The counter equals the number of messages written, here 2.
        QCOMPARE(chat->messageCounter, 2);
        QCOMPARE(chat->documents.size(), 1);
        QCOMPARE(chat->documents[0].id, document.id);
        QCOMPARE(chat->documents[0].path, document.path);
        QCOMPARE(chat->documents[0].embeddings->at(0).vector, QList<double>({0.5, -1e300}));
        // Its text stays in the store until asked for.
        QVERIFY(chat->documents[0].embeddings->at(0).text.isEmpty());
        // A loaded document carries its store row. With the document id, that row opens its chunk
        // texts on demand, and chunkTexts({0}) fetches the text of chunk 0.
        QVERIFY(chat->documents[0].storeRow);
        QCOMPARE(f.store()
                     .documentTexts(*chat->documents[0].storeRow, *document.id)
                     ->chunkTexts({0})
                     .result(),
                 QStringList{QStringLiteral("chunk")});
    }

    // Every optional field of a message, tool call, fragment and attachment must survive a sync
    // and a reopen. Absent (nullopt) and present-but-empty must stay distinct.
    void messageRecordsRoundTrip() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        Message full = message("M", "assistant", "", 3);
        full.hidden = true;
        full.tokenCost = 42;
        // A usage with only its first part set must come back with the second part still absent.
        full.usage = PersistantChat::Usage{10, std::nullopt};
        full.generatedByModel = QStringLiteral("gpt-4o");
        full.relatedMessageID = {QStringLiteral("X"), QStringLiteral("Y")};
        full.toolCalls = {
            {"c1", "search", R"({"q":"x"})", "found", PersistantChat::Usage{1, 2}, "log"},
            {"c2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, QString()}};
        PersistantChat::Fragment fragment;
        fragment.lastDate = at(5);
        fragment.fragmentType = QStringLiteral("image");
        // The explicit size keeps the whole literal rather than stopping at its first zero byte.
        fragment.imageData = QByteArray("\x89PNG\0\x01\xff", 7);
        fragment.embeddings = QList<double>{};
        full.fragment = fragment;
        full.attachments = QList<PersistantChat::Attachment>{
            {QStringLiteral("a1"), QStringLiteral("file"), QStringLiteral("a.txt"),
             QByteArray("abc")},
            {QStringLiteral("a2"), QStringLiteral("image"), std::nullopt, std::nullopt},
            {QStringLiteral("a3"), QStringLiteral("file"), QStringLiteral("e.txt"),
             QByteArray("")}};
        Message bare;
        bare.id = QStringLiteral("N");
        bare.timestamp = at(4);
        Message emptyAttachments = message("O", "user", "hi", 5);
        emptyAttachments.attachments = QList<PersistantChat::Attachment>{};
        // The third argument lists ids to remove; none here.
        result(f.store().syncMessages(id, {full, bare, emptyAttachments}, {}));
        f.reopen();
        const auto chat = result(f.store().loadChat(id));
        QCOMPARE(ids(*chat), QStringList({"M", "N", "O"}));
        const Message &m = chat->sortedMessages[0];
        QCOMPARE(m.role, QStringLiteral("assistant"));
        QCOMPARE(m.content, QString(""));
        QVERIFY(m.content.has_value());
        QCOMPARE(m.timestamp, at(3));
        QCOMPARE(m.hidden, true);
        QCOMPARE(m.tokenCost, 42);
        QCOMPARE(m.usage, (PersistantChat::Usage{10, std::nullopt}));
        QCOMPARE(m.generatedByModel, QStringLiteral("gpt-4o"));
        QCOMPARE(m.relatedMessageID, full.relatedMessageID);
        QCOMPARE(m.toolCalls.size(), 2);
        QCOMPARE(m.toolCalls[0].id, QStringLiteral("c1"));
        QCOMPARE(m.toolCalls[0].functionName, QStringLiteral("search"));
        QCOMPARE(m.toolCalls[0].functionArguments, QStringLiteral(R"({"q":"x"})"));
        QCOMPARE(m.toolCalls[0].result, QStringLiteral("found"));
        QCOMPARE(m.toolCalls[0].usage, (PersistantChat::Usage{1, 2}));
        QCOMPARE(m.toolCalls[0].verboseOutput, QStringLiteral("log"));
        QVERIFY(!m.toolCalls[1].functionName && !m.toolCalls[1].usage);
        QCOMPARE(m.toolCalls[1].verboseOutput, QString(""));
        QVERIFY(m.fragment);
        // Fragment fields that were never set come back absent.
        QVERIFY(!m.fragment->uid && !m.fragment->name && !m.fragment->content);
        QCOMPARE(m.fragment->lastDate, at(5));
        QCOMPARE(m.fragment->fragmentType, QStringLiteral("image"));
        QCOMPARE(m.fragment->imageData, fragment.imageData);
        QCOMPARE(m.fragment->embeddings, QList<double>{});
        QCOMPARE(m.attachments->size(), 3);
        QCOMPARE(m.attachments->at(0).data, QByteArray("abc"));
        QCOMPARE(m.attachments->at(0).filename, QStringLiteral("a.txt"));
        QVERIFY(!m.attachments->at(1).data);
        QVERIFY(!m.attachments->at(1).filename);
        QVERIFY(m.attachments->at(2).data.has_value());
        QCOMPARE(m.attachments->at(2).data->size(), 0);
        const Message &n = chat->sortedMessages[1];
        QVERIFY(!n.role && !n.content && !n.usage && !n.tokenCost && !n.fragment);
        QVERIFY(!n.attachments);
        QVERIFY(n.toolCalls.isEmpty());
        QVERIFY(chat->sortedMessages[2].attachments);
        QVERIFY(chat->sortedMessages[2].attachments->isEmpty());
    }

    // syncMessages orders and numbers messages by timestamp, not by list position. It prints "new
    // messages: " followed by the new ids in that order, one per line. An empty sync prints the
    // header alone and still moves lastEdit.
    void syncMessagesNumbersByTimestampAndPrintsIds() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        StdoutCapture out;
        // late (20) is passed before early (10); the stored order, the numbers 1, 2 and the
        // printed "early\nlate" all follow the timestamps.
        result(f.store().syncMessages(
            id, {message("late", "user", "2", 20), message("early", "user", "1", 10)}, {}));
        const QDateTime before = *result(f.store().loadChat(id))->lastEdit;
        // The wait makes the clock advance, so a moved lastEdit is strictly later than before.
        QTest::qWait(5);
        result(f.store().syncMessages(id, {}, {}));
        QCOMPARE(out.take(), QStringLiteral("new messages: early\nlate\nnew messages: \n"));
        f.reopen();
        const auto chat = result(f.store().loadChat(id));
        QVERIFY(*chat->lastEdit > before); // an empty change still counts as an edit
        QCOMPARE(ids(*chat), QStringList({"early", "late"}));
        QCOMPARE(numbers(*chat), QList<qint64>({1, 2}));
        // The newest user message by timestamp is late at 20 with text "2", although it came first
        // in the list.
        QCOMPARE(chat->lastUserMessage, QStringLiteral("2"));
    }

    // Each row starts from u1 "first" at 1 and u2 "second" at 2, then applies one more sync of
    // added and removed messages. It names the expected last user message; an invalid QVariant
    // means it must be absent.
    void lastUserMessageFollowsTheNewestUserMessage_data() {
        QTest::addColumn<QList<Message>>("added");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QVariant>("expected"); // invalid: absent

        // noContent is a user message at 30 whose content is absent rather than empty.
        Message noContent = message("x", "user", "", 30);
        noContent.content.reset();
        QTest::newRow("a change without messages keeps it")
            << QList<Message>{} << QStringList() << QVariant("second");
        QTest::newRow("no user message keeps it")
            << QList<Message>{message("x", "assistant", "a", 30)} << QStringList()
            << QVariant("second");
        // older at 29 is newer than u2 at 2, yet the result stays "second": when the newest added
        // user message has no content, the stored value is kept.
        QTest::newRow("newest user without text keeps it")
            << QList<Message>{message("y", "user", "older", 29), noContent} << QStringList()
            << QVariant("second");
        // An empty text still replaces the value: the expected result is "", not "second".
        QTest::newRow("an empty text is a text")
            << QList<Message>{message("x", "user", "", 30)} << QStringList() << QVariant("");
        // Removing u2 leaves u1, so the value falls back to "first".
        QTest::newRow("removing the newest falls back")
            << QList<Message>{} << QStringList{"u2"} << QVariant("first");
        // With both user messages removed, none is left and the value must be absent.
        QTest::newRow("removing every user message clears it")
            << QList<Message>{} << QStringList{"u1", "u2"} << QVariant();
        QTest::newRow("removing an unknown id keeps it")
            << QList<Message>{} << QStringList{"nope"} << QVariant("second");
    }
    void lastUserMessageFollowsTheNewestUserMessage() {
        QFETCH(QList<Message>, added);
        QFETCH(QStringList, removed);
        QFETCH(QVariant, expected);
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        // Two separate syncs, so u2 at timestamp 2 is the newest user message before the row's
        // change.
        result(f.store().syncMessages(id, {message("u1", "user", "first", 1)}, {}));
        result(f.store().syncMessages(id, {message("u2", "user", "second", 2)}, {}));
        result(f.store().syncMessages(id, added, removed));
        f.reopen();
        const auto stored = result(f.store().loadChat(id))->lastUserMessage;
        if (expected.isValid())
            QCOMPARE(stored, expected.toString());
        else
            QVERIFY(!stored);
    }

    // Removing a message deletes its tool calls, fragment, images, embeddings and attachment rows.
    // The remaining numbers are neither compacted nor reused: after 2 is removed, message 4 gets
    // number 4.
    void removingMessagesLeavesNoOrphans() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        Message rich = message("2", "assistant", "tools", 2);
        rich.toolCalls = {{"c", "f", "{}", "r", std::nullopt, "v"}};
        PersistantChat::Fragment fragment;
        fragment.imageData = QByteArray("img");
        fragment.embeddings = QList<double>{1.0};
        rich.fragment = fragment;
        rich.attachments = QList<PersistantChat::Attachment>{{"a", "file", "f", QByteArray("x")}};
        result(f.store().syncMessages(
            id, {message("1", "user", "q", 1), rich, message("3", "user", "q2", 3)}, {}));
        result(f.store().syncMessages(id, {}, {"2"}));
        result(f.store().syncMessages(id, {message("4", "assistant", "a", 4)}, {}));
        f.close();
        // Only the removed message had rows in these tables, so a count of zero shows nothing of
        // it was left behind.
        for (const char *table : {"tool_calls", "fragments", "fragment_images",
                                  "fragment_embeddings", "attachments", "attachment_data"})
            QVERIFY2(f.count(QString::fromLatin1(table)) == 0, table);
        f.reopen();
        const auto chat = result(f.store().loadChat(id));
        QCOMPARE(ids(*chat), QStringList({"1", "3", "4"}));
        QCOMPARE(numbers(*chat), QList<qint64>({1, 3, 4}));
    }

    // Two chats get identical content, so after one is deleted each table must hold exactly one
    // row: the other chat's.
    void deletingAChatDeletesEverythingBelowIt() {
        StoreFixture f;
        const qint64 keepId = result(f.store().createChat());
        const qint64 goneId = result(f.store().createChat());
        Message rich = message("m", "assistant", "x", 1);
        rich.toolCalls = {{"c", "f", "{}", "r", std::nullopt, "v"}};
        rich.attachments = QList<PersistantChat::Attachment>{{"a", "file", "f", QByteArray("x")}};
        PersistantChat::Document document;
        document.id = QStringLiteral("d");
        document.embeddings = QList<PersistantChat::Embedding>{{"t", {1.0}}};
        // The same message id "m" and document id "d" go into both chats, so rows must be kept
        // apart per chat.
        for (qint64 chat : {keepId, goneId}) {
            result(f.store().syncMessages(chat, {rich}, {}));
            result(f.store().syncDocuments(chat, {document}, {}));
        }
        // The first delete reports true; a second delete of the same id reports false.
        QVERIFY(result(f.store().deleteChat(goneId)));
        QVERIFY(!result(f.store().deleteChat(goneId)));
        f.close();
        for (const char *table : {"messages", "tool_calls", "attachments", "attachment_data",
                                  "documents", "document_chunks"})
            QVERIFY2(f.count(QString::fromLatin1(table)) == 1, table);
    }

    // Documents are removed by their id; a document without an id cannot be named for removal.
    void documentsAreAddedAndRemovedById() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        PersistantChat::Document a, nameless;
        a.id = QStringLiteral("A");
        a.path = QStringLiteral("/a");
        a.embeddings = QList<PersistantChat::Embedding>{{"one", {1}}, {"two", {2}}};
        nameless.path = QStringLiteral("/n");
        result(f.store().syncDocuments(id, {a, nameless}, {}));
        result(f.store().syncDocuments(id, {}, {"A"}));
        f.reopen();
        auto chat = result(f.store().loadChat(id));
        QCOMPARE(chat->documents.size(), 1);
        QVERIFY(!chat->documents[0].id);
        // The nameless document had no embeddings and comes back with a present, empty list.
        QVERIFY(chat->documents[0].embeddings->isEmpty());
        result(f.store().syncDocuments(id, {}, {"unknown id"}));
        f.close();
        QCOMPARE(f.count(QStringLiteral("documents")), 0);
        QCOMPARE(f.count(QStringLiteral("document_chunks")), 0);
    }

    // updateMessage copies the live values onto the stored message, with some exceptions. The
    // timestamp is kept at 1 although 99 is passed. Tool calls merge by id: "0" stays though live
    // dropped it, "1" is updated and "2" is appended, giving 3. The fragment image is replaced.
    // Attachments are rewritten only when the counts differ.
    void updateMessageCopiesTheLiveValues() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        Message stored = message("m", "assistant", "partial", 1);
        stored.toolCalls = {{"0", "f", "{}", std::nullopt, std::nullopt, ""},
                            {"1", "g", "{}", std::nullopt, std::nullopt, ""}};
        stored.attachments = QList<PersistantChat::Attachment>{{"a", "file", "f", QByteArray("1")},
                                                               {"b", "file", "g", QByteArray("2")}};
        PersistantChat::Fragment fragment;
        fragment.imageData = QByteArray("old");
        stored.fragment = fragment;
        result(f.store().syncMessages(id, {stored}, {}));

        Message live = stored;
        live.content = QStringLiteral("partial and more");
        live.tokenCost = 7;
        live.toolCalls = {{"1", "g", "{}", "done", PersistantChat::Usage{3, 4}, "out"},
                          {"2", "h", "{}", std::nullopt, std::nullopt, ""}};
        live.fragment->imageData = QByteArray("new");
        live.attachments->first().filename = QStringLiteral("renamed");
        live.relatedMessageID = {QStringLiteral("r")};
        live.timestamp = at(99);
        result(f.store().updateMessage(id, live));
        f.reopen();
        auto m = result(f.store().loadChat(id))->sortedMessages.first();
        QCOMPARE(m.content, QStringLiteral("partial and more"));
        QCOMPARE(m.tokenCost, 7);
        QCOMPARE(m.timestamp, at(1));
        QCOMPARE(m.relatedMessageID, QStringList{"r"});
        QCOMPARE(m.toolCalls.size(), 3); // a call the live message dropped stays
        QCOMPARE(m.toolCalls[0].id, QStringLiteral("0"));
        QCOMPARE(m.toolCalls[1].result, QStringLiteral("done"));
        QCOMPARE(m.toolCalls[1].usage, (PersistantChat::Usage{3, 4}));
        QCOMPARE(m.toolCalls[1].verboseOutput, QStringLiteral("out"));
        QCOMPARE(m.toolCalls[2].id, QStringLiteral("2"));
        QCOMPARE(m.fragment->imageData, QByteArray("new"));
        QCOMPARE(m.attachments->first().filename, QStringLiteral("f")); // two over two: kept

        live.attachments->append({"c", "file", "h", QByteArray("3")});
        live.fragment.reset();
        result(f.store().updateMessage(id, live));
        f.close();
        QCOMPARE(f.count(QStringLiteral("attachments")), 3);
        QCOMPARE(f.count(QStringLiteral("attachment_data")), 3);
        QCOMPARE(f.count(QStringLiteral("fragments")), 0);
        QCOMPARE(f.count(QStringLiteral("fragment_images")), 0);
        f.reopen();
        m = result(f.store().loadChat(id))->sortedMessages.first();
        QCOMPARE(m.attachments->first().filename, QStringLiteral("renamed"));
        QVERIFY(!m.fragment);
    }

    // The last-edit date (and with it the chat's place in the list) moves only for a change a
    // user could see; a token cost worked out while the chat is read, or the same values again,
    // leave it.
    void onlyAVisibleChangeMovesTheLastEdit_data() {
        // The integer selects which edit the switch in the test applies to the live copy.
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("moves");
        QTest::newRow("token cost only") << 0 << false;
        QTest::newRow("the same values again") << 1 << false;
        QTest::newRow("content") << 2 << true;
        // Setting the role to absent counts as a visible change.
        QTest::newRow("role") << 3 << true;
        QTest::newRow("a tool call's result") << 4 << true;
        QTest::newRow("a new tool call") << 5 << true;
        QTest::newRow("a fragment added") << 6 << true;
        QTest::newRow("an attachment added") << 7 << true;
    }
    void onlyAVisibleChangeMovesTheLastEdit() {
        QFETCH(int, change);
        QFETCH(bool, moves);
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        Message stored = message("m", "assistant", "answer", 1);
        stored.toolCalls = {{"0", "f", "{}", std::nullopt, std::nullopt, ""}};
        // An empty but present list lets case 7 append to it, since append goes through the
        // optional.
        stored.attachments = QList<PersistantChat::Attachment>{};
        stored.usage = PersistantChat::Usage{1, 2};
        result(f.store().syncMessages(id, {stored}, {}));
        const QDateTime before = *result(f.store().loadChat(id))->lastEdit;
        // The wait makes any move of lastEdit strictly later than before.
        QTest::qWait(5);
        Message live = stored;
        switch (change) {
        case 0:
            live.tokenCost = 12;
            break;
        case 1:
            break;
        case 2:
            live.content = QStringLiteral("answer, longer");
            break;
        case 3:
            live.role = std::nullopt;
            break;
        case 4:
            live.toolCalls[0].result = QStringLiteral("done");
            break;
        case 5:
            live.toolCalls.append({"1", "g", "{}", std::nullopt, std::nullopt, ""});
            break;
        case 6:
            // A fragment with just a name set is enough to count as a change.
            live.fragment = PersistantChat::Fragment();
            live.fragment->name = QStringLiteral("chart.png");
            break;
        case 7:
            live.attachments->append({"a", "file", "f", QByteArray("1")});
            break;
        }
        result(f.store().updateMessage(id, live));
        f.reopen();
        const auto chat = result(f.store().loadChat(id));
        QCOMPARE(*chat->lastEdit > before, moves);
        QCOMPARE(chat->sortedMessages.first().tokenCost, live.tokenCost); // written all the same
    }

    // Updating an id that is not stored adds no message. Neither that nor the field saves move
    // lastEdit, but the saves do write their values.
    void updateOfAnUnstoredMessageChangesNothing() {
        StoreFixture f;
        const qint64 id = result(f.store().createChat());
        // A newly created chat already has a lastEdit to compare against.
        const QDateTime before = *result(f.store().loadChat(id))->lastEdit;
        QTest::qWait(5);
        result(f.store().updateMessage(id, message("ghost", "user", "boo", 1)));
        result(f.store().saveTitle(id, QStringLiteral("t")));
        result(f.store().saveConfig(id, QByteArray("{}")));
        result(f.store().saveFavourite(id, true));
        result(f.store().saveUserSystemMessage(id, QStringLiteral("s")));
        result(f.store().saveMemoryMessages(id, {QStringLiteral("m")}));
        f.reopen();
        const auto chat = result(f.store().loadChat(id));
        QCOMPARE(*chat->lastEdit, before); // neither the update nor the saves touch it
        QVERIFY(chat->sortedMessages.isEmpty());
        QCOMPARE(chat->title, QStringLiteral("t"));
        QCOMPARE(chat->configData, QByteArray("{}"));
        QCOMPARE(chat->isFavourite, true);
        QCOMPARE(chat->userSystemMessage, QStringLiteral("s"));
        QCOMPARE(chat->memoryMessages, QStringList{"m"});
        result(f.store().saveTitle(id, std::nullopt));
        result(f.store().saveConfig(id, std::nullopt));
        f.reopen();
        QVERIFY(!result(f.store().loadChat(id))->title);
        QVERIFY(!result(f.store().loadChat(id))->configData);
    }
};

// Builds a main that runs the tests without a GUI application; the moc include that follows is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_StoredChatWriter)
#include "tst_StoredChatWriter.moc"
