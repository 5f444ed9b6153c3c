/*
 * Checks ChatMessage. It covers how serviceMessage turns a message into the AIService messages
 * sent to a provider, which writes reach the delegate, how tool-call and fragment delegates are
 * assigned, and which changes clear a stored token cost. It also covers how a message rebuilds
 * from a PersistantChat record and writes back to one. An assistant message with tool calls
 * expands into itself followed by one tool message per call, in numeric key order. RecordingChat
 * collects the delegate reports; `call` builds live tool calls and `storedCall` builds stored
 * ones.
 */
#include "support/TestMain.h"

#include "core/chat/ChatMessage.h"
#include "core/chat/PersistantChat.h"

namespace {
// Counts the reports a message makes to its chat.
class RecordingChat final : public QObject, public ChatMessageDelegate {
public:
    void messageDidChange(ChatMessage *message) override { reports.append(message); }
    QList<ChatMessage *> reports;
};

// Builds a shared tool call. Name, arguments and result default to absent, so tests can check how
// each absence converts.
std::shared_ptr<ChatToolCall> call(const QString &id, std::optional<QString> name = {},
                                   std::optional<QString> arguments = {},
                                   std::optional<QString> result = {}) {
    return std::make_shared<ChatToolCall>(id, name, arguments, result);
}

PersistantChat::ToolCall storedCall(const QString &id) {
    // Builds a stored call named "fn_" plus the id, with "{}" as arguments and the remaining
    // fields absent or empty.
    return {id, QStringLiteral("fn_") + id, QStringLiteral("{}"), std::nullopt, std::nullopt, {}};
}
} // namespace

class tst_ChatMessage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void messagesThatNeverReachAProvider_data() {
        QTest::addColumn<std::optional<ChatRole>>("role");
        QTest::newRow("image") << std::optional<ChatRole>(ChatRole::image);
        QTest::newRow("fragment") << std::optional<ChatRole>(ChatRole::fragment);
        QTest::newRow("no role") << std::optional<ChatRole>();
    }

    // Image and fragment roles, and no role at all, give no service message even with content and
    // tool calls present.
    void messagesThatNeverReachAProvider() {
        QFETCH(std::optional<ChatRole>, role);
        ChatMessage message(std::nullopt, role, QStringLiteral("text"));
        message.setToolCalls({{QStringLiteral("0"), call(QStringLiteral("c"))}});
        QVERIFY(message.serviceMessage().isEmpty());
    }

    void userMessageWithoutContentSendsEmptyText() {
        ChatMessage message(QStringLiteral("M"), ChatRole::user);
        const QList<AIService::Message> converted = message.serviceMessage();
        QCOMPARE(converted.size(), 1);
        QCOMPARE(converted.first().id, QStringLiteral("M"));
        QCOMPARE(converted.first().role, AIService::Role::user);
        // Absent content is sent as an empty string, not left out.
        QCOMPARE(converted.first().content, QString(""));
        QVERIFY(!converted.first().toolCalls);
        QVERIFY(!converted.first().toolCallID);
        QVERIFY(converted.first().attachments.isEmpty()); // attachments absent: an empty list
    }

    // Two tool calls give the assistant message plus one tool message per call. Each tool message
    // carries the message's own id, the call's id and the call's result as content.
    void assistantWithTwoToolCallsGivesThreeMessages() {
        ChatMessage message(QStringLiteral("A"), ChatRole::assistant, QStringLiteral("calling"));
        message.setToolCalls({{QStringLiteral("0"), call("id-a", "read_file", "{\"p\":1}", "ok")},
                              {QStringLiteral("1"), call("id-b")}});
        const QList<AIService::Message> converted = message.serviceMessage();
        QCOMPARE(converted.size(), 3);

        const AIService::Message &main = converted.at(0);
        QCOMPARE(main.role, AIService::Role::assistant);
        QCOMPARE(main.content, QStringLiteral("calling"));
        QVERIFY(!main.toolCallID);
        QCOMPARE(main.toolCalls->size(), 2);
        QCOMPARE(main.toolCalls->at(0).id, QStringLiteral("id-a"));
        QCOMPARE(main.toolCalls->at(0).type, QStringLiteral("function"));
        QCOMPARE(main.toolCalls->at(0).function.name, QStringLiteral("read_file"));
        QCOMPARE(main.toolCalls->at(0).function.arguments, QStringLiteral("{\"p\":1}"));
        // Without a name the call goes with "", without arguments it keeps them absent.
        QCOMPARE(main.toolCalls->at(1).function.name, QString(""));
        QVERIFY(!main.toolCalls->at(1).function.arguments);

        const QStringList ids{QStringLiteral("id-a"), QStringLiteral("id-b")};
        // The second call has no result, so its tool message carries "".
        const QStringList contents{QStringLiteral("ok"), QString("")};
        for (int i = 0; i < 2; ++i) {
            const AIService::Message &answer = converted.at(i + 1);
            QCOMPARE(answer.id, QStringLiteral("A"));
            QCOMPARE(answer.role, AIService::Role::tool);
            QCOMPARE(answer.toolCallID, ids.at(i));
            QCOMPARE(answer.content, contents.at(i));
            // Each tool message also carries its own call, alone, in toolCalls.
            QCOMPARE(answer.toolCalls->size(), 1);
            QCOMPARE(answer.toolCalls->first().id, ids.at(i));
            QVERIFY(answer.attachments.isEmpty());
        }
    }

    void toolCallsFollowNumericKeyOrder() {
        ChatToolCallMap calls;
        // Inserts keys 11 down to 0. Numeric order puts 2 before 10, whereas text order would put
        // "10" and "11" right after "1". The result is the assistant message plus twelve tool
        // messages.
        for (int i = 11; i >= 0; --i)
            calls[QString::number(i)] = call(QStringLiteral("c%1").arg(i));
        ChatMessage message(std::nullopt, ChatRole::assistant);
        message.setToolCalls(calls);
        const QList<AIService::Message> converted = message.serviceMessage();
        QCOMPARE(converted.size(), 13);
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(converted.first().toolCalls->at(i).id, QStringLiteral("c%1").arg(i));
            QCOMPARE(converted.at(i + 1).toolCallID, QStringLiteral("c%1").arg(i));
        }
    }

    void attachmentsConvert() {
        auto file =
            std::make_shared<ChatAttachment>(QStringLiteral("notes.txt"), QStringLiteral("text"));
        auto missingImage = std::make_shared<ChatAttachment>(QImage());
        // Clearing the image still converts the attachment as an image, but with no data.
        missingImage->setImage(std::nullopt);
        QImage pixels(4, 4, QImage::Format_ARGB32);
        pixels.fill(Qt::transparent);
        // A real image is encoded for sending; the check below looks only at the leading bytes.
        auto image = std::make_shared<ChatAttachment>(pixels);
        // The attachment list is the tenth constructor argument; the arguments before it are
        // passed as their empty values.
        ChatMessage message(std::nullopt, ChatRole::user, QStringLiteral("look"), false,
                            std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt,
                            ChatMessage::AttachmentList{file, missingImage, image});
        const QList<AIService::Message::Attachment> converted =
            message.serviceMessage().first().attachments;
        using Type = AIService::Message::Attachment::AttachmentType;
        QCOMPARE(converted.size(), 3);
        QCOMPARE(converted.at(0).type, Type::file);
        QCOMPARE(converted.at(0).filename, QStringLiteral("notes.txt"));
        QCOMPARE(converted.at(0).fileContent, QStringLiteral("text"));
        QVERIFY(!converted.at(0).data);
        QCOMPARE(converted.at(1).type, Type::image);
        QVERIFY(!converted.at(1).data);
        QCOMPARE(converted.at(2).type, Type::image);
        QVERIFY(converted.at(2).data);
        QVERIFY(converted.at(2).data->startsWith("\xFF\xD8")); // JPEG
        QVERIFY(!converted.at(2).filename && !converted.at(2).fileContent);
    }

    // Only attachments, related ids, replacing or clearing the fragment, and the fragment's
    // content report. Content, usage, cost, role and tool-call changes do not.
    void writesThatReportToTheChat_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("reports");
        QTest::newRow("content") << "content" << 0;
        QTest::newRow("usage") << "usage" << 0;
        QTest::newRow("tokenCost") << "tokenCost" << 0;
        QTest::newRow("role") << "role" << 0;
        QTest::newRow("toolCalls") << "toolCalls" << 0;
        QTest::newRow("tool call result") << "toolCallResult" << 0;
        QTest::newRow("attachments") << "attachments" << 1;
        QTest::newRow("relatedMessageIDs") << "relatedMessageIDs" << 1;
        QTest::newRow("fragment") << "fragment" << 1;
        QTest::newRow("no fragment") << "noFragment" << 1;
        QTest::newRow("fragment content") << "fragmentContent" << 1;
        QTest::newRow("fragment name") << "fragmentName" << 0;
    }

    void writesThatReportToTheChat() {
        QFETCH(QString, field);
        QFETCH(int, reports);
        // Each change runs once with a delegate and once without. Without one, nothing is recorded
        // and the write must still go through.
        for (bool withDelegate : {true, false}) {
            RecordingChat chat;
            ChatMessage message(std::nullopt, ChatRole::assistant);
            auto toolCall = call(QStringLiteral("c"));
            message.setToolCalls({{QStringLiteral("0"), toolCall}});
            auto fragment = ChatFragment::makeFile(QStringLiteral("a.txt"), std::nullopt);
            message.setFragment(fragment);
            // The delegate is set after the setup writes, so those writes are not counted.
            if (withDelegate)
                message.setDelegate(&chat);

            if (field == "content")
                message.setContent(QStringLiteral("x"));
            else if (field == "usage")
                message.setUsage(ChatUsage{1, 2});
            else if (field == "tokenCost")
                message.setTokenCost(5);
            else if (field == "role")
                message.setRole(ChatRole::user);
            else if (field == "toolCalls")
                message.setToolCalls({});
            else if (field == "toolCallResult")
                toolCall->setResult(QStringLiteral("r"));
            else if (field == "attachments")
                message.setAttachments(ChatMessage::AttachmentList{});
            else if (field == "relatedMessageIDs")
                message.setRelatedMessageIDs({"X"});
            else if (field == "fragment")
                message.setFragment(
                    std::make_shared<ChatFragment>(ChatFragment::FragmentType::image));
            else if (field == "noFragment")
                message.setFragment(nullptr);
            else if (field == "fragmentContent")
                fragment->setContent(QStringLiteral("text"));
            else if (field == "fragmentName")
                fragment->setName(QStringLiteral("b.txt"));

            QCOMPARE(chat.reports.size(), withDelegate ? reports : 0);
            // The report names the message itself, even when the change came from its fragment.
            if (withDelegate && reports)
                QCOMPARE(chat.reports.first(), &message);
        }
    }

    void newFragmentGetsTheMessageAsDelegate() {
        ChatMessage message(std::nullopt, ChatRole::fragment);
        auto fragment = std::make_shared<ChatFragment>(ChatFragment::FragmentType::image);
        message.setFragment(fragment);
        // setFragment makes the message the fragment's update delegate.
        QCOMPARE(fragment->updateDelegate(), static_cast<ChatFragmentDelegate *>(&message));
    }

    void toolCallsOfAnotherLiveMessageKeepTheirDelegate() {
        // A tool call keeps the delegate of the message that first holds it while that message
        // lives. setToolCalls gives its own message as delegate only to calls without a live
        // owner.
        ChatMessage owner(std::nullopt, ChatRole::assistant);
        auto shared = call(QStringLiteral("c"));
        owner.setToolCalls({{QStringLiteral("0"), shared}});
        ChatMessage other(std::nullopt, ChatRole::assistant);
        auto orphan = call(QStringLiteral("d"));
        other.setToolCalls({{QStringLiteral("0"), shared}, {QStringLiteral("1"), orphan}});
        QCOMPARE(shared->delegate(), static_cast<ChatToolCallDelegate *>(&owner));
        QCOMPARE(orphan->delegate(), static_cast<ChatToolCallDelegate *>(&other));

        // Once the owner is gone, the next assignment adopts the call.
        auto survivor = call(QStringLiteral("e"));
        {
            ChatMessage gone(std::nullopt, ChatRole::assistant);
            gone.setToolCalls({{QStringLiteral("0"), survivor}});
        }
        // `gone` has been destroyed, so the call has no live owner and `other` takes it over.
        other.setToolCalls({{QStringLiteral("0"), survivor}});
        QCOMPARE(survivor->delegate(), static_cast<ChatToolCallDelegate *>(&other));
    }

    void callsHandedToTheInitializerKeepTheirDelegate() {
        auto loose = call(QStringLiteral("c"));
        ChatMessage message(std::nullopt, ChatRole::assistant, std::nullopt, false, std::nullopt,
                            {{QStringLiteral("0"), loose}});
        // Calls passed through the constructor are not given the message as delegate, unlike those
        // passed to setToolCalls.
        QCOMPARE(loose->delegate(), nullptr);
    }

    void staleTokenCostIsCleared_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("cleared");
        // Changes to what is sent clear the cost: content, the tool calls, or a call's result or
        // arguments. Usage and hidden leave it.
        QTest::newRow("content") << "content" << true;
        QTest::newRow("tool calls") << "toolCalls" << true;
        QTest::newRow("tool call result") << "result" << true;
        QTest::newRow("tool call arguments") << "arguments" << true;
        QTest::newRow("usage") << "usage" << false;
        QTest::newRow("hidden") << "hidden" << false;
    }

    void staleTokenCostIsCleared() {
        QFETCH(QString, change);
        QFETCH(bool, cleared);
        ChatMessage message(std::nullopt, ChatRole::assistant, QStringLiteral("a"));
        auto toolCall = call(QStringLiteral("c"));
        message.setToolCalls({{QStringLiteral("0"), toolCall}});
        message.setTokenCost(42);
        if (change == "content")
            message.setContent(QStringLiteral("b"));
        else if (change == "toolCalls")
            message.setToolCalls({});
        else if (change == "result")
            toolCall->setResult(QStringLiteral("r"));
        else if (change == "arguments")
            toolCall->appendArguments(QStringLiteral("{"));
        else if (change == "usage")
            message.setUsage(ChatUsage{1, 1});
        else if (change == "hidden")
            message.setHidden(true);
        QCOMPARE(message.tokenCost(), cleared ? std::nullopt : std::optional<qint64>(42));
    }

    void rebuildsFromTheStore() {
        PersistantChat::Message stored;
        stored.id = QStringLiteral("M");
        stored.role = QStringLiteral("assistant");
        stored.content = QStringLiteral("hello");
        stored.hidden = true;
        stored.timestamp = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
        stored.tokenCost = 17;
        stored.usage = PersistantChat::Usage{3, 4};
        stored.generatedByModel = QStringLiteral("gpt-4o");
        // Stores eleven calls with ids z10 down to z0. The ids then run against the key order, and
        // more than ten keys exercise numeric ordering.
        for (int i = 0; i < 11; ++i)
            stored.toolCalls.append(storedCall(QStringLiteral("z%1").arg(10 - i)));
        // The second attachment lacks a type and a name and is dropped, leaving one.
        stored.attachments = QList<PersistantChat::Attachment>{
            {QStringLiteral("A1"), QStringLiteral("file"), QStringLiteral("a.txt"),
             QByteArray("abc")},
            {QStringLiteral("A2"), std::nullopt, std::nullopt, QByteArray("dropped")}};
        stored.relatedMessageID = {QStringLiteral("R")};

        auto message = ChatMessage::initFromPersistant(stored);
        QCOMPARE(message->id(), QStringLiteral("M"));
        QCOMPARE(message->role(), ChatRole::assistant);
        QCOMPARE(message->content(), QStringLiteral("hello"));
        QVERIFY(message->hidden());
        QCOMPARE(message->timestamp(), stored.timestamp);
        QCOMPARE(message->tokenCost(), 17); // rebuilding is no change of the message
        QCOMPARE(message->usage(), ChatUsage({3, 4}));
        QCOMPARE(message->generatedByModel(), QStringLiteral("gpt-4o"));
        QCOMPARE(message->relatedMessageIDs(), QStringList({"R"}));
        QVERIFY(!message->fragment());
        QVERIFY(!message->delegate());
        QCOMPARE(message->attachments()->size(), 1);
        QCOMPARE(message->attachments()->first()->fileContent(), QStringLiteral("abc"));

        // Keyed by position in stored order, whatever the ids; walked in numeric order.
        QCOMPARE(message->toolCalls().size(), size_t(11));
        int position = 0;
        // Structured bindings walk the map in its own key order, which must be numeric, 0 to 10.
        for (const auto &[key, toolCall] : message->toolCalls()) {
            QCOMPARE(key, QString::number(position));
            QCOMPARE(toolCall->id(), QStringLiteral("z%1").arg(10 - position));
            QCOMPARE(toolCall->delegate(), static_cast<ChatToolCallDelegate *>(message.get()));
            ++position;
        }
        // And the store gets them back in the same order.
        QCOMPARE(message->stored().toolCalls.at(10).id, QStringLiteral("z0"));
    }

    void absentStoredAttachmentsStayAbsent() {
        PersistantChat::Message stored;
        stored.id = QStringLiteral("M");
        // Absent stored attachments stay absent, while an empty stored list gives an empty list.
        QVERIFY(!ChatMessage::initFromPersistant(stored)->attachments());
        stored.attachments = QList<PersistantChat::Attachment>{};
        QCOMPARE(ChatMessage::initFromPersistant(stored)->attachments()->size(), 0);
    }

    void debugDescription() {
        ChatMessage bare(QStringLiteral("ID"));
        // Pins the exact text. An empty role, content or tool-call map prints as nothing between
        // its labels.
        QCOMPARE(bare.debugDescription(),
                 QStringLiteral("ID\ntokens:0 role: content:, toolCalls:[:]"));

        ChatMessage full(QStringLiteral("ID"), ChatRole::assistant, QStringLiteral("hi"));
        full.setToolCalls(
            {{QStringLiteral("0"), call("c1", "fn", "{}")}, {QStringLiteral("1"), call("c2")}});
        full.setTokenCost(12);
        QCOMPARE(full.debugDescription(),
                 QStringLiteral("ID\ntokens:12 role:assistant content:hi, toolCalls:[\"0\": "
                                "toolCall c1 (function: fn, argumnets: {}), \"1\": toolCall c2 "
                                "(function: , argumnets: )]"));
    }

    void equalityByIdAlone() {
        ChatMessage a(QStringLiteral("X"), ChatRole::user, QStringLiteral("one"));
        ChatMessage b(QStringLiteral("X"), ChatRole::assistant, QStringLiteral("two"));
        // Equality and hashing use the id only, even though role and content differ here. A
        // default-constructed message gets a new 36-character id.
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        QCOMPARE(ChatMessage().id().size(), 36);
    }

    void rolesFromText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<ChatRole>>("role");
        QTest::newRow("user") << "user" << std::optional<ChatRole>(ChatRole::user);
        QTest::newRow("fragment") << "fragment" << std::optional<ChatRole>(ChatRole::fragment);
        // Role text must match exactly, with no tolerance for case or surrounding spaces. A
        // matched role converts back to the same text.
        QTest::newRow("upper case") << "User" << std::optional<ChatRole>();
        QTest::newRow("padded") << " tool" << std::optional<ChatRole>();
    }

    void rolesFromText() {
        QFETCH(QString, text);
        QFETCH(std::optional<ChatRole>, role);
        QCOMPARE(chatRoleFromRawValue(text), role);
        if (role)
            QCOMPARE(chatRoleRawValue(*role), text);
    }
};

QTEST_GUILESS_MAIN(tst_ChatMessage)
#include "tst_ChatMessage.moc"
