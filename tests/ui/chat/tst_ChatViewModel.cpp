#include "support/TestMain.h"

#include "FakeChatSending.h"

#include "core/service/AIServiceError.h"
#include "core/util/AppError.h"
#include "knowledge/DropFilesModel.h"
#include "ui/chat/ChatViewModel.h"

#include <QSignalSpy>

#include <algorithm>

Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

class ProviderError final : public AIServiceError {
public:
    QString errorText() const override { return "Rate limit reached for gpt-4o"; }
};

std::shared_ptr<ChatMessage> message(const QString &id, ChatRole role,
                                     const QStringList &related = {}) {
    auto m = std::make_shared<ChatMessage>(id, role, "text " + id);
    m->setRelatedMessageIDs(related);
    return m;
}

std::shared_ptr<Chat> chatWith(const QStringList &ids) {
    auto chat = std::make_shared<Chat>();
    Chat::MessageList messages;
    for (const auto &id : ids)
        messages.append(message(id, id.startsWith('u') ? ChatRole::user : ChatRole::assistant));
    chat->setMessages(messages);
    return chat;
}

QStringList ids(const Chat &chat) {
    QStringList out;
    for (const auto &m : chat.messages())
        out.append(m->id());
    return out;
}

AIService::Tool tool(const QString &name) {
    AIService::Tool t;
    t.function.name = name;
    return t;
}

// The view model under test with the coordinators it made, newest last.
struct Fixture {
    QList<std::shared_ptr<FakeChatSending>> made;
    std::function<void(FakeChatSending &)> prepare = [](FakeChatSending &) {};
    ChatViewModel model{[this](std::shared_ptr<Chat> chat) {
                            auto fake = std::make_shared<FakeChatSending>(std::move(chat));
                            fake->marker = "first";
                            prepare(*fake);
                            made.append(fake);
                            return fake;
                        },
                        [](const Chat &) { return ChatSending::Tools({tool("search")}); }};

    FakeChatSending &fake() { return *made.last(); }

    // Lets every held call end, so that no coroutine of a test outlives it.
    ~Fixture() {
        for (const auto &sending : std::as_const(made))
            sending->release();
        const bool ended = QTest::qWaitFor([this] {
            return std::all_of(made.cbegin(), made.cend(),
                               [](const auto &sending) { return sending->held == 0; });
        });
        if (!ended)
            qWarning("A held call of the fake coordinator did not end");
    }
};

FileAttachmentList attachments(int count) {
    FileAttachmentList out;
    for (int i = 0; i < count; ++i)
        out.append(FileAttachment::create(QUrl::fromLocalFile(QString("/tmp/f%1.txt").arg(i))));
    return out;
}

} // namespace

class tst_ChatViewModel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void sendRunsOneExchange() {
        Fixture f;
        auto chat = chatWith({});
        f.model.setChat(chat);
        QTRY_COMPARE(f.model.lastContextMessageID(), std::optional<QString>("first"));
        DropFilesModel drop;
        const auto files = attachments(2);
        drop.setAttachments(files);
        f.fake().holdSends = true;
        f.fake().marker = "after";

        f.model.send("Hello", &drop);
        QVERIFY(f.model.isChatLoading());
        QCOMPARE(f.fake().sends.size(), 1);
        QCOMPARE(f.fake().sends[0].text, std::optional<QString>("Hello"));
        QCOMPARE(f.fake().sends[0].attachments, files);
        QCOMPARE(f.fake().sends[0].tools->first().function.name, QString("search"));

        f.fake().release();
        QTRY_VERIFY(!f.model.isChatLoading());
        QCOMPARE(f.model.lastContextMessageID(), std::optional<QString>("after"));
        QVERIFY(drop.attachments().isEmpty());
        QCOMPARE(chat->messages().size(), 2);
        QCOMPARE(f.model.errorMessage(), std::nullopt);
    }

    // An empty prompt asks for a reply to the messages there, as after a send the provider
    // refused: no user message joins the chat, a prompt of blanks counts as empty (a provider
    // refuses a message of blanks) and the attached files are not sent; they leave the bar once
    // the reply is in.
    void emptyPromptAsksForAReply_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("before");
        QTest::newRow("empty, after a refused send") << QString() << QStringList{"u1"};
        QTest::newRow("blanks, after a refused send") << QString(" \n\t ") << QStringList{"u1"};
        QTest::newRow("empty, after a reply") << QString() << QStringList{"u1", "a1"};
    }
    void emptyPromptAsksForAReply() {
        QFETCH(QString, text);
        QFETCH(QStringList, before);
        Fixture f;
        auto chat = chatWith(before);
        f.model.setChat(chat);
        DropFilesModel drop;
        drop.setAttachments(attachments(1));
        QSignalSpy givenBack(&f.model, &ChatViewModel::textNotSent);
        f.fake().holdSends = true;

        f.model.send(text, &drop);
        QVERIFY(f.model.isChatLoading());
        QCOMPARE(f.fake().sends.size(), 1);
        QVERIFY(f.fake().sends[0].text.value_or(QString()).isEmpty());
        QVERIFY(f.fake().sends[0].attachments.isEmpty());
        QCOMPARE(f.fake().sends[0].tools->first().function.name, QString("search"));

        f.fake().release();
        QTRY_VERIFY(!f.model.isChatLoading());
        QCOMPARE(f.model.errorMessage(), std::nullopt);
        QCOMPARE(ids(*chat).mid(0, before.size()), before);
        QCOMPARE(chat->messages().size(), before.size() + 1);
        QCOMPARE(chat->messages().last()->role(), ChatRole::assistant);
        QVERIFY(drop.attachments().isEmpty());
        QCOMPARE(givenBack.count(), 0);
    }

    // A chat without messages has nothing to answer.
    void emptyPromptInAnEmptyChatSendsNothing_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("whitespace") << QString(" \n\t ");
    }
    void emptyPromptInAnEmptyChatSendsNothing() {
        QFETCH(QString, text);
        Fixture f;
        f.model.setChat(chatWith({}));
        DropFilesModel drop;
        drop.setAttachments(attachments(1));
        f.model.send(text, &drop);
        QVERIFY(!f.model.isChatLoading());
        QVERIFY(f.fake().sends.isEmpty());
        QCOMPARE(drop.attachments().size(), 1);
    }

    // Refused again: the error shows, the files stay, and no text goes back into the prompt,
    // where an empty one would still put a line break before what the user typed since.
    void failedEmptyPromptGivesNothingBack() {
        Fixture f;
        auto chat = chatWith({"u1"});
        f.model.setChat(chat);
        DropFilesModel drop;
        drop.setAttachments(attachments(1));
        QSignalSpy givenBack(&f.model, &ChatViewModel::textNotSent);
        f.fake().sendError = std::make_exception_ptr(ProviderError());
        f.model.send(QString(), &drop);
        QTRY_VERIFY(!f.model.isChatLoading());
        QCOMPARE(f.model.errorMessage(), std::optional<QString>("Rate limit reached for gpt-4o"));
        QCOMPARE(givenBack.count(), 0);
        QCOMPARE(drop.attachments().size(), 1);
        QCOMPARE(ids(*chat), QStringList{"u1"});
    }

    // While the chat's reply runs nothing more is sent: typed text goes back into the prompt,
    // and an empty prompt gives nothing back, where it would put a line break before what the
    // user types next.
    void aPromptWhileAReplyRunsIsNotSent_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("givenBack");
        QTest::newRow("text") << QString("Next question") << QStringList{"Next question"};
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("blanks") << QString(" \n\t ") << QStringList();
    }
    void aPromptWhileAReplyRunsIsNotSent() {
        QFETCH(QString, text);
        QFETCH(QStringList, givenBack);
        Fixture f;
        auto chat = chatWith({"u1", "a1"});
        f.model.setChat(chat);
        f.fake().holdSends = true;
        f.model.send("Hello", nullptr);
        QVERIFY(f.model.isChatLoading());
        QSignalSpy given(&f.model, &ChatViewModel::textNotSent);

        f.model.send(text, nullptr);
        QCOMPARE(f.fake().sends.size(), 1);
        QStringList texts;
        for (const QList<QVariant> &arguments : std::as_const(given))
            texts.append(arguments.at(0).toString());
        QCOMPARE(texts, givenBack);

        f.fake().release();
        QTRY_VERIFY(!f.model.isChatLoading());
        QCOMPARE(f.fake().sends.size(), 1);
    }

    // A send whose window closed before it ended: its prompt has no field to go back to, and its
    // failure no window. The prompt stays in the chat, unsent; the failure is told by a window
    // showing the chat, at once, or by the next one to show it; once.
    void aFailureAfterTheWindowClosedWaitsForAWindow_data() {
        QTest::addColumn<bool>("refused"); // before the prompt joined, else after it went out
        QTest::addColumn<bool>("shownMeanwhile"); // by another window when the failure comes
        QTest::newRow("refused, the chat in another window") << true << true;
        QTest::newRow("refused, the chat shown later") << true << false;
        QTest::newRow("a provider's error, the chat in another window") << false << true;
    }
    void aFailureAfterTheWindowClosedWaitsForAWindow() {
        QFETCH(bool, refused);
        QFETCH(bool, shownMeanwhile);
        QList<std::shared_ptr<FakeChatSending>> made;
        const ChatSendingFactory makeSending = [&made](std::shared_ptr<Chat> chat) {
            made.append(std::make_shared<FakeChatSending>(std::move(chat)));
            return made.last();
        };
        auto chat = chatWith({"u1", "a1"});
        chat->setTitle(QStringLiteral("Titled")); // no title is asked on the way
        auto closing = std::make_unique<ChatViewModel>(makeSending, nullptr);
        closing->setChat(chat);
        FakeChatSending &sending = *made.last();
        sending.holdSends = true;
        (refused ? sending.refuseMessage : sending.sendError) =
            std::make_exception_ptr(ProviderError());
        closing->send("Next question", nullptr);
        QVERIFY(chat->isResponding());
        ChatViewModel other(makeSending, nullptr);
        if (shownMeanwhile)
            other.setChat(chat);
        closing.reset();
        sending.release();
        QTRY_VERIFY(!chat->isResponding());

        QCOMPARE(chat->messages().size(), 3);
        QCOMPARE(chat->messages().last()->content(), std::optional<QString>("Next question"));
        if (!shownMeanwhile) {
            QCOMPARE(other.errorMessage(), std::nullopt);
            other.setChat(chat);
        }
        QCOMPARE(other.errorMessage(), std::optional<QString>("Rate limit reached for gpt-4o"));
        ChatViewModel later(makeSending, nullptr);
        later.setChat(chat);
        QCOMPARE(later.errorMessage(), std::nullopt);
        for (const auto &each : std::as_const(made))
            each->release();
    }

    void sendWithoutChatIsIgnored() {
        Fixture f;
        f.model.send("Hello", nullptr);
        QVERIFY(!f.model.isChatLoading());
        QVERIFY(f.made.isEmpty());
    }

    void filesAttachedWhileStreamingStay() {
        Fixture f;
        f.model.setChat(chatWith({}));
        DropFilesModel drop;
        const auto first = attachments(1);
        drop.setAttachments(first);
        f.fake().holdSends = true;
        f.model.send("Look at this", &drop);
        const auto late = FileAttachment::create(QUrl::fromLocalFile("/tmp/late.txt"));
        drop.appendAttachments({late});
        f.fake().release();
        QTRY_VERIFY(!f.model.isChatLoading());
        QCOMPARE(drop.attachments(), FileAttachmentList{late});
    }

    void stopEndsQuietly() {
        Fixture f;
        auto chat = chatWith({});
        f.model.setChat(chat);
        QTRY_COMPARE(f.model.lastContextMessageID(), std::optional<QString>("first"));
        DropFilesModel drop;
        drop.setAttachments(attachments(1));
        f.fake().holdSends = true;
        f.fake().marker = "not written";
        f.model.send("Long answer please", &drop);
        QSignalSpy errors(&f.model, &ChatViewModel::errorMessageChanged);

        f.model.stopGenerating();
        QTRY_VERIFY(!f.model.isChatLoading());
        QCOMPARE(f.fake().toolCallCancels, 1);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(f.model.lastContextMessageID(), std::optional<QString>("first"));
        QCOMPARE(drop.attachments().size(), 1);
        QCOMPARE(ids(*chat).size(), 1); // the user message stays
    }

    void failedSendShowsItsText_data() {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<std::optional<QString>>("shown");
        QTest::newRow("app error")
            << std::make_exception_ptr(AppError(
                   "Context limit is too small for the current message. Increase context limit."))
            << std::optional<QString>(
                   "Context limit is too small for the current message. Increase context limit.");
        QTest::newRow("provider body") << std::make_exception_ptr(ProviderError())
                                       << std::optional<QString>("Rate limit reached for gpt-4o");
        QTest::newRow("cancellation")
            << std::make_exception_ptr(CancelledError()) << std::optional<QString>();
    }
    void failedSendShowsItsText() {
        QFETCH(std::exception_ptr, error);
        QFETCH(std::optional<QString>, shown);
        Fixture f;
        f.model.setChat(chatWith({}));
        QTRY_COMPARE(f.model.lastContextMessageID(), std::optional<QString>("first"));
        DropFilesModel drop;
        drop.setAttachments(attachments(2));
        f.fake().sendError = error;
        f.fake().marker = "not written";
        f.model.send("Hello", &drop);
        QTRY_VERIFY(!f.model.isChatLoading());
        QCOMPARE(f.model.errorMessage(), shown);
        QCOMPARE(drop.attachments().size(), 2);
        QCOMPARE(f.model.lastContextMessageID(), std::optional<QString>("first"));
    }

    void regenerate_data() {
        QTest::addColumn<std::optional<QString>>("id");
        QTest::addColumn<int>("regenerations");
        QTest::addColumn<QStringList>("kept"); // the ids before the new reply
        QTest::newRow("first reply") << std::optional<QString>("a1") << 1 << QStringList{"u1"};
        QTest::newRow("unknown id")
            << std::optional<QString>("zz") << 0 << QStringList{"u1", "a1", "u2", "a2"};
    }
    void regenerate() {
        QFETCH(std::optional<QString>, id);
        QFETCH(int, regenerations);
        QFETCH(QStringList, kept);
        Fixture f;
        auto chat = chatWith({"u1", "a1", "u2", "a2"});
        f.model.setChat(chat);
        QTRY_VERIFY(f.model.lastContextMessageID());
        const int markerCalls = f.fake().markerCalls;
        f.model.regenerate(id);
        QTRY_VERIFY(!f.model.isChatLoading());
        QCOMPARE(f.fake().regenerations.size(), regenerations);
        QVERIFY(f.fake().sends.isEmpty());
        QCOMPARE(ids(*chat).mid(0, kept.size()), kept);
        if (regenerations) {
            QCOMPARE(f.fake().regenerations[0].first, *id);
            QCOMPARE(f.fake().regenerations[0].second->size(), 1);
            QCOMPARE(chat->messages().size(), 2); // u1 and the new reply
        }
        QCOMPARE(f.fake().markerCalls, markerCalls + 1);
    }

    // The old reply is not touched while the new one is on its way; a failure leaves it and says
    // why.
    void failedRegenerateKeepsTheReply() {
        Fixture f;
        auto chat = chatWith({"u1", "a1"});
        f.model.setChat(chat);
        f.fake().holdSends = true;
        f.fake().sendError = std::make_exception_ptr(ProviderError());
        f.model.regenerate("a1");
        QTRY_COMPARE(f.fake().held, 1);
        QCOMPARE(ids(*chat), (QStringList{"u1", "a1"}));
        f.fake().release();
        QTRY_VERIFY(!f.model.isChatLoading());
        QCOMPARE(ids(*chat), (QStringList{"u1", "a1"}));
        QCOMPARE(chat->messages()[1]->content(), std::optional<QString>("text a1"));
        QCOMPARE(f.model.errorMessage(), std::optional<QString>("Rate limit reached for gpt-4o"));
    }

    void regenerateWithoutIdDoesNothing() {
        Fixture f;
        f.model.setChat(chatWith({"u1", "a1"}));
        f.model.regenerate(std::nullopt);
        QVERIFY(!f.model.isChatLoading());
        QVERIFY(f.fake().sends.isEmpty());
    }

    void deleteTakesRelatedMessagesAlong() {
        Fixture f;
        auto chat = chatWith({"u1"});
        chat->setMessages(chat->messages() +
                          Chat::MessageList{message("a1", ChatRole::assistant, {"t1", "gone"}),
                                            message("t1", ChatRole::tool, {"u1"}),
                                            message("a2", ChatRole::assistant)});
        f.model.setChat(chat);
        QSignalSpy writes(chat.get(), &Chat::messagesChanged);
        f.model.deleteMessage("a1");
        // One level only: t1's own related ids are not followed.
        QCOMPARE(ids(*chat), (QStringList{"u1", "a2"}));
        QCOMPARE(writes.count(), 2);
        f.model.deleteMessage(std::nullopt);
        f.model.deleteMessage("nowhere");
        QCOMPARE(ids(*chat), (QStringList{"u1", "a2"}));
    }

    void regenerateWaitsForTheExchange() {
        Fixture f;
        auto chat = chatWith({"u1", "a1"});
        f.model.setChat(chat);
        f.fake().holdSends = true;
        f.model.send("next", nullptr);
        f.model.regenerate("a1");
        QCOMPARE(f.fake().sends.size(), 1);
        QVERIFY(f.fake().regenerations.isEmpty());
        QCOMPARE(ids(*chat).mid(0, 2), (QStringList{"u1", "a1"}));
        f.fake().release();
        QTRY_VERIFY(!f.model.isChatLoading());
    }

    // A delete acts at once while a reply runs, in the window that sent it or in another one
    // showing the chat. The exchange goes on, unless it still writes into a message that goes
    // (the message itself or one it names as related): then it stops first, quietly, and its
    // reply never comes.
    void deleteWhileAnExchangeRuns_data() {
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QStringList>("writing");
        QTest::addColumn<bool>("inAnotherWindow");
        QTest::addColumn<bool>("stops");
        QTest::addColumn<QStringList>("left"); // the texts once the exchange has ended
        const QStringList older{"text a1", "text f1", "text a2", "next", "reply"};
        QTest::newRow("an older message") << "u1" << QStringList{"a2"} << false << false << older;
        QTest::newRow("an older message, in another window")
            << "u1" << QStringList{"a2"} << true << false << older;
        QTest::newRow("the message it writes into")
            << "a2" << QStringList{"a2"} << false << true
            << QStringList{"text u1", "text a1", "text f1", "next"};
        QTest::newRow("the message it writes into, in another window")
            << "a2" << QStringList{"a2"} << true << true
            << QStringList{"text u1", "text a1", "text f1", "next"};
        QTest::newRow("a message whose related one it writes into")
            << "a1" << QStringList{"f1"} << false << true
            << QStringList{"text u1", "text a2", "next"};
    }
    void deleteWhileAnExchangeRuns() {
        QFETCH(QString, deleted);
        QFETCH(QStringList, writing);
        QFETCH(bool, inAnotherWindow);
        QFETCH(bool, stops);
        QFETCH(QStringList, left);
        Fixture f;
        Fixture other;
        auto chat = chatWith({"u1"});
        chat->setMessages(chat->messages() +
                          Chat::MessageList{message("a1", ChatRole::assistant, {"f1"}),
                                            message("f1", ChatRole::fragment),
                                            message("a2", ChatRole::assistant)});
        f.model.setChat(chat);
        other.model.setChat(chat);
        f.fake().holdSends = true;
        f.fake().writing = writing;
        f.model.send("next", nullptr);
        QVERIFY(other.model.isChatLoading());

        (inAnotherWindow ? other : f).model.deleteMessage(deleted);
        QVERIFY(!ids(*chat).contains(deleted));
        QCOMPARE(f.fake().toolCallCancels, stops ? 1 : 0);
        if (!stops) {
            QVERIFY(f.model.isChatLoading());
            f.fake().release();
        }
        QTRY_VERIFY(!f.model.isChatLoading());
        QVERIFY(!other.model.isChatLoading());
        QStringList texts;
        for (const auto &m : chat->messages())
            texts.append(m->content().value_or(QString()));
        QCOMPARE(texts, left);
        QCOMPARE(f.model.errorMessage(), std::nullopt);
        QCOMPARE(other.model.errorMessage(), std::nullopt);
    }

    void titleWhenTheChatReachesTwoMessages() {
        Fixture f;
        f.prepare = [](FakeChatSending &fake) { fake.title = "Greetings"; };
        auto chat = chatWith({});
        f.model.setChat(chat);
        chat->appendMessage(message("u1", ChatRole::user));
        QCOMPARE(f.fake().titleCalls, 0);
        chat->appendMessage(message("a1", ChatRole::assistant));
        QCOMPARE(f.fake().titleCalls, 1);
        QTRY_VERIFY(!f.model.isTitleLoading());
        QCOMPARE(chat->title(), std::optional<QString>("Greetings"));
        QVERIFY(!f.model.needTitleRefresh());
        // Once a title was made nothing asks again.
        chat->setMessages(chat->messages().mid(0, 1));
        chat->appendMessage(message("a2", ChatRole::assistant));
        QCOMPARE(f.fake().titleCalls, 1);
    }

    // One run of the app, three chats one after another (new ones, a persistent one among
    // them): each asks for its title once, when it reaches two messages.
    void everyChatOfARunGetsItsTitle() {
        Fixture f;
        f.prepare = [](FakeChatSending &fake) { fake.title = "Named"; };
        QList<std::shared_ptr<Chat>> chats;
        for (int i = 0; i < 3; ++i) {
            auto chat = chatWith({});
            chats.append(chat);
            f.model.setChat(chat);
            QVERIFY(f.model.needTitleRefresh());
            chat->appendMessage(message("u", ChatRole::user));
            chat->appendMessage(message("a", ChatRole::assistant));
            QCOMPARE(f.fake().titleCalls, 1);
            QTRY_VERIFY(!f.model.isTitleLoading());
            QCOMPARE(chat->title(), std::optional<QString>("Named"));
        }
        int asked = 0;
        for (const auto &made : std::as_const(f.made))
            asked += made->titleCalls;
        QCOMPARE(asked, 3);
        // Back to the first chat, shortened to two messages again: it has its title already.
        chats[0]->appendMessage(message("u2", ChatRole::user));
        f.model.setChat(chats[0]);
        chats[0]->setMessages(chats[0]->messages().mid(0, 2));
        QCOMPARE(f.fake().titleCalls, 0);
    }

    // A chat holding one message reaches two with the user's next one: the title waits for that
    // send to be accepted, so a message refused for the context limit never goes out in a title
    // request, and a chat of two that refuses one asks nothing either.
    void titleWaitsForTheSendToBeAccepted_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("titleCalls");
        QTest::newRow("one message, accepted") << QStringList{"a0"} << false << 1;
        QTest::newRow("one message, refused") << QStringList{"a0"} << true << 0;
        QTest::newRow("two messages, refused") << QStringList{"u0", "a0"} << true << 0;
    }
    void titleWaitsForTheSendToBeAccepted() {
        QFETCH(QStringList, before);
        QFETCH(bool, refused);
        QFETCH(int, titleCalls);
        Fixture f;
        f.prepare = [refused](FakeChatSending &fake) {
            fake.title = "Named";
            fake.holdSends = true;
            if (refused)
                fake.refuseMessage = std::make_exception_ptr(AppError(QStringLiteral("Too long")));
        };
        auto chat = chatWith(before);
        f.model.setChat(chat);
        f.model.send("next", nullptr);
        QTRY_COMPARE(f.fake().held, 1);
        QCOMPARE(chat->messages().size(), before.size() + 1);
        QCOMPARE(f.fake().titleCalls, 0);
        f.fake().release();
        QTRY_VERIFY(!f.model.isChatLoading());
        QCOMPARE(f.fake().titleCalls, titleCalls);
        QCOMPARE(chat->automaticTitleAsked(), titleCalls > 0);
    }

    void titleCountRules_data() {
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<int>("titleCalls");
        QTest::newRow("1 to 3") << QList<int>{1, 3} << 0;
        QTest::newRow("3 down to 2") << QList<int>{3, 2} << 1;
        QTest::newRow("0,1,2") << QList<int>{0, 1, 2} << 1;
    }
    void titleCountRules() {
        QFETCH(QList<int>, counts);
        QFETCH(int, titleCalls);
        Fixture f; // no title model: none comes back
        f.prepare = [](FakeChatSending &fake) { fake.holdTitle = true; };
        auto chat = chatWith({"u0", "a0", "u1"});
        chat->setMessages({});
        f.model.setChat(chat);
        const auto all =
            Chat::MessageList{message("u0", ChatRole::user), message("a0", ChatRole::assistant),
                              message("u1", ChatRole::user)};
        for (int count : counts)
            chat->setMessages(all.mid(0, count));
        QCOMPARE(f.fake().titleCalls, titleCalls);
    }

    // The first chat a view model shows, or one after none, has not reached its number of
    // messages there: a window that opens on a chat without a title sends nothing.
    void aChatShownFirstAsksForNoTitle_data() {
        QTest::addColumn<bool>("noneBefore");
        QTest::newRow("the first chat") << false;
        QTest::newRow("after none") << true;
    }
    void aChatShownFirstAsksForNoTitle() {
        QFETCH(bool, noneBefore);
        Fixture f;
        if (noneBefore) {
            f.model.setChat(chatWith({"u1"}));
            f.model.setChat(nullptr);
        }
        f.model.setChat(chatWith({"u1", "a1"}));
        QCOMPARE(f.fake().titleCalls, 0);
        // Once shown, reaching two messages again asks.
        f.model.chat()->setMessages(f.model.chat()->messages().mid(0, 1));
        f.model.chat()->appendMessage(message("a2", ChatRole::assistant));
        QCOMPARE(f.fake().titleCalls, 1);
    }

    void switchingToATwoMessageChatAsksForATitle() {
        Fixture f;
        f.model.setChat(chatWith({"u1", "a1", "u2", "a2", "u3"}));
        QCOMPARE(f.fake().titleCalls, 0);
        f.model.setChat(chatWith({"u1", "a1"}));
        QCOMPARE(f.fake().titleCalls, 1);
    }

    // A title that failed, or was cancelled by leaving the chat, is asked again the next time
    // the chat is at two messages: reaching them again, or shown again with them, whatever the
    // chat shown in between holds. One that came, or was answered without a title, is never
    // asked again.
    void aTitleIsAskedAgainUntilOneComes_data() {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("again");
        QTest::addColumn<int>("askedAgain");
        const auto row = [](const char *outcome, const char *again, int askedAgain) {
            QTest::addRow("%s, %s", outcome, again) << outcome << again << askedAgain;
        };
        row("failed", "two again", 1);
        row("failed", "from empty", 1); // shown again after an empty chat
        row("failed", "from two", 1);   // shown again after a chat of two
        row("cancelled", "from empty", 1);
        row("cancelled", "from two", 1);
        row("came", "two again", 0);
        row("came", "from empty", 0);
        row("came", "from two", 0);
        row("untitled", "from two", 0); // no model for titles: answered all the same
    }
    void aTitleIsAskedAgainUntilOneComes() {
        QFETCH(QString, outcome);
        QFETCH(QString, again);
        QFETCH(int, askedAgain);
        Fixture f;
        auto chat = chatWith({});
        f.prepare = [&](FakeChatSending &fake) {
            fake.title = "Named";
            // Only the chat under test: its first coordinator holds or fails the title.
            if (fake.chat() == chat && f.made.isEmpty()) {
                fake.holdTitle = outcome == "cancelled";
                if (outcome == "untitled")
                    fake.title = std::nullopt;
                if (outcome == "failed")
                    fake.titleError = std::make_exception_ptr(AppError("Offline"));
            }
        };
        const auto askedFor = [&f](const std::shared_ptr<Chat> &shown) {
            int calls = 0;
            for (const auto &made : std::as_const(f.made))
                calls += made->chat() == shown ? made->titleCalls : 0;
            return calls;
        };
        f.model.setChat(chat);
        chat->appendMessage(message("u1", ChatRole::user));
        chat->appendMessage(message("a1", ChatRole::assistant));
        QCOMPARE(askedFor(chat), 1);
        // The provider is back: what is asked from now on comes (a held call stays held).
        f.fake().titleError = nullptr;
        f.fake().holdTitle = false;
        if (outcome != "cancelled") {
            QTRY_VERIFY(!f.model.isTitleLoading());
            QCOMPARE(chat->title().has_value(), outcome == "came");
        }

        if (again == "two again") {
            chat->setMessages(chat->messages().mid(0, 1));
            chat->appendMessage(message("a2", ChatRole::assistant));
        } else {
            f.model.setChat(again == "from two" ? chatWith({"u9", "a9"}) : chatWith({}));
            QTRY_VERIFY(!f.model.isTitleLoading());
            f.model.setChat(chat);
        }
        QCOMPARE(askedFor(chat), 1 + askedAgain);
        QTRY_VERIFY(!f.model.isTitleLoading());
        QCOMPARE(chat->title(),
                 outcome == "untitled" ? std::nullopt : std::optional<QString>("Named"));
        // Once it came, nothing asks again.
        f.model.setChat(chatWith({"u9", "a9"}));
        f.model.setChat(chat);
        QCOMPARE(askedFor(chat), 1 + askedAgain);
    }

    // The user names the chat while a title request is on its way, asked automatically or by
    // the refresh button, in this window or in another one showing the chat: the answer that
    // comes afterwards is dropped and the typed title stays. A later refresh still brings one.
    void aTypedTitleStaysWhenTheTitleOnItsWayAnswers_data() {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<bool>("askedInAnotherWindow");
        QTest::newRow("automatic, this window") << true << false;
        QTest::newRow("automatic, another window") << true << true;
        QTest::newRow("refresh button, this window") << false << false;
        QTest::newRow("refresh button, another window") << false << true;
    }
    void aTypedTitleStaysWhenTheTitleOnItsWayAnswers() {
        QFETCH(bool, automatic);
        QFETCH(bool, askedInAnotherWindow);
        Fixture f;
        Fixture other;
        const auto held = [](FakeChatSending &fake) {
            fake.holdTitle = true;
            fake.title = "Generated";
        };
        f.prepare = held;
        other.prepare = held;
        Fixture &asking = askedInAnotherWindow ? other : f;
        auto chat = chatWith(automatic ? QStringList{"u1"} : QStringList{"u1", "a1"});
        asking.model.setChat(chat);
        if (automatic)
            chat->appendMessage(message("a1", ChatRole::assistant));
        else
            asking.model.generateTitle();
        QCOMPARE(asking.fake().titleCalls, 1);
        QVERIFY(asking.model.isTitleLoading());
        if (askedInAnotherWindow)
            f.model.setChat(chat);

        f.model.rename(chat, "Hand Name Two");
        QCOMPARE(chat->title(), std::optional<QString>("Hand Name Two"));
        QVERIFY(!f.model.needTitleRefresh());
        if (!askedInAnotherWindow) {
            // This window's own request is withdrawn: its spinner stops without waiting for an
            // answer that would be dropped.
            QTRY_COMPARE(f.fake().held, 0);
            QTRY_VERIFY(!f.model.isTitleLoading());
            QCOMPARE(chat->title(), std::optional<QString>("Hand Name Two"));
        }
        asking.fake().release();
        QTRY_COMPARE(asking.fake().held, 0);
        QTRY_VERIFY(!asking.model.isTitleLoading());
        QCOMPARE(chat->title(), std::optional<QString>("Hand Name Two"));
        QCOMPARE(f.model.errorMessage(), std::nullopt);
        QCOMPARE(other.model.errorMessage(), std::nullopt);

        f.fake().holdTitle = false;
        f.fake().title = "Asked for";
        f.model.generateTitle();
        QTRY_VERIFY(!f.model.isTitleLoading());
        QCOMPARE(chat->title(), std::optional<QString>("Asked for"));
    }

    // A regenerated reply takes the old one's place in one change, so the chat never reaches two
    // messages again on the way. A chat of two whose title failed asks once the regenerate ends;
    // one whose title came or is on its way, a regenerate that fails, or a longer chat asks
    // nothing more.
    void aRegeneratedFirstReplyAsksForTheMissingTitle_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("regenerateFails");
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("askedAgain");
        QTest::newRow("after a failed title") << "failed" << false << 2 << 1;
        QTest::newRow("after a title came") << "came" << false << 2 << 0;
        QTest::newRow("while the title is on its way") << "on its way" << false << 2 << 0;
        QTest::newRow("a failed regenerate") << "failed" << true << 2 << 0;
        QTest::newRow("the last reply of four") << "failed" << false << 4 << 0;
    }
    void aRegeneratedFirstReplyAsksForTheMissingTitle() {
        QFETCH(QString, title);
        QFETCH(bool, regenerateFails);
        QFETCH(int, messages);
        QFETCH(int, askedAgain);
        Fixture f;
        f.prepare = [&](FakeChatSending &fake) {
            fake.title = "Named";
            fake.holdTitle = title == "on its way";
            if (title == "failed")
                fake.titleError = std::make_exception_ptr(AppError("Offline"));
        };
        auto chat = chatWith({});
        f.model.setChat(chat);
        chat->appendMessage(message("u1", ChatRole::user));
        chat->appendMessage(message("a1", ChatRole::assistant));
        QCOMPARE(f.fake().titleCalls, 1);
        if (title != "on its way")
            QTRY_VERIFY(!f.model.isTitleLoading());
        // The provider is back for titles.
        f.fake().titleError = nullptr;
        if (messages == 4) {
            chat->appendMessage(message("u2", ChatRole::user));
            chat->appendMessage(message("a2", ChatRole::assistant));
        }
        if (regenerateFails)
            f.fake().sendError = std::make_exception_ptr(ProviderError());

        f.model.regenerate(messages == 4 ? "a2" : "a1");
        QTRY_VERIFY(!f.model.isChatLoading());
        QCOMPARE(chat->messages().size(), messages);
        QCOMPARE(f.fake().regenerations.size(), 1);
        QCOMPARE(f.fake().titleCalls, 1 + askedAgain);
        f.fake().release();
        QTRY_VERIFY(!f.model.isTitleLoading());
        QCOMPARE(chat->title(),
                 title == "failed" && !askedAgain ? std::nullopt : std::optional<QString>("Named"));
    }

    void titleOutcomes_data() {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("stillWanted");
        QTest::newRow("no title model") << std::optional<QString>() << false << false;
        QTest::newRow("failure") << std::optional<QString>("unused") << true << true;
    }
    void titleOutcomes() {
        QFETCH(std::optional<QString>, title);
        QFETCH(bool, fails);
        QFETCH(bool, stillWanted);
        Fixture f;
        auto chat = chatWith({"u1"});
        chat->setTitle("Old");
        f.prepare = [&](FakeChatSending &fake) {
            fake.title = title;
            if (fails)
                fake.titleError = std::make_exception_ptr(AppError("No title today"));
        };
        f.model.setChat(chat);
        f.model.generateTitle();
        QTRY_VERIFY(!f.model.isTitleLoading());
        QCOMPARE(chat->title(), std::optional<QString>("Old"));
        QCOMPARE(f.model.needTitleRefresh(), stillWanted);
        QCOMPARE(f.model.errorMessage(),
                 fails ? std::optional<QString>("No title today") : std::nullopt);
    }

    void chatChangeCancelsTheJobs() {
        Fixture f;
        f.prepare = [](FakeChatSending &fake) {
            fake.holdSends = true;
            fake.holdTitle = true;
            fake.title = "Too late";
        };
        auto first = chatWith({"u1"});
        f.model.setChat(first);
        f.model.send("question", nullptr);
        f.model.generateTitle();
        QVERIFY(f.model.isChatLoading() && f.model.isTitleLoading());

        auto sameId = std::make_shared<Chat>(first->id());
        f.model.setChat(sameId);
        QCOMPARE(f.made.size(), 1); // an equal chat changes nothing

        f.model.setChat(chatWith({}));
        QCOMPARE(f.made.size(), 2);
        QTRY_VERIFY(!f.model.isChatLoading() && !f.model.isTitleLoading());
        QCOMPARE(f.model.errorMessage(), std::nullopt);
        QCOMPARE(first->title(), std::nullopt);
        QVERIFY(f.model.needTitleRefresh());
        QCOMPARE(ids(*first).size(), 2); // what was already added stays

        f.model.setChat(nullptr);
        QVERIFY(!f.model.coordinator());
        QTRY_COMPARE(f.model.lastContextMessageID(), std::nullopt);
    }

    void onlyTheCurrentJobClearsTheFlag() {
        Fixture f;
        // A slow coordinator notices the cancellation late: the old job ends after a new one began.
        f.prepare = [](FakeChatSending &fake) {
            fake.holdSends = true;
            fake.honoursCancellation = false;
        };
        f.model.setChat(chatWith({}));
        f.model.send("first", nullptr);
        auto &oldCoordinator = *f.made.first();
        f.model.setChat(chatWith({}));
        f.model.send("second", nullptr);
        oldCoordinator.release();
        QTest::qWait(50);
        QVERIFY(f.model.isChatLoading());
        f.fake().release();
        QTRY_VERIFY(!f.model.isChatLoading());
    }

    void titleFadesBackIn() {
        Fixture f;
        QCOMPARE(f.model.titleOpacity(), 1.0);
        f.model.setChat(chatWith({}));
        QCOMPARE(f.model.titleOpacity(), 0.0);
        QTest::qWait(ChatViewModel::titleFadeDelayMs / 2);
        QCOMPARE(f.model.titleOpacity(), 0.0);
        QTRY_COMPARE_WITH_TIMEOUT(f.model.titleOpacity(), 1.0, 3000);
    }

    void contextWindowChangeRenewsTheMarker() {
        Fixture f;
        auto chat = chatWith({"u1"});
        f.model.setChat(chat);
        QTRY_COMPARE(f.model.lastContextMessageID(), std::optional<QString>("first"));
        f.fake().marker = "u1";
        ChatConfig config = chat->config();
        config.chat.contextWindow += 1000;
        chat->setConfig(config);
        QTRY_COMPARE(f.model.lastContextMessageID(), std::optional<QString>("u1"));
        const int calls = f.fake().markerCalls;
        chat->setTitle("no config change");
        chat->setConfig(config);
        QCOMPARE(f.fake().markerCalls, calls);
    }
};

QTEST_GUILESS_MAIN(tst_ChatViewModel)
#include "tst_ChatViewModel.moc"
