#include "support/StdoutCapture.h"
#include "support/TestMain.h"
#include "ui/chat/FakeChatSending.h"

#include "core/chat/Chat.h"
#include "core/service/AIServiceCatalogue.h"
#include "core/service/AIServiceError.h"
#include "core/service/HttpExchange.h"
#include "core/settings/NotificationCenter.h"
#include "core/util/AppError.h"
#include "knowledge/DropFilesModel.h"
#include "tools/GPTTools.h"
#include "tools/GPTToolsManger.h"
#include "tools/GenerateImageAssistant.h"
#include "ui/chat/ChatToolDefinitions.h"
#include "ui/chat/PromptBarView.h"
#include "ui/quickprompt/QuickExapndedView.h"
#include "ui/quickprompt/QuickPromptView.h"
#include "ui/quickprompt/QuickPromptViewModel.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

Q_DECLARE_METATYPE(std::exception_ptr)

// The quick prompt's controller over a scripted coordinator: one temporary chat per panel, the
// switch to the expanded form, the tools of each request, which failures reach the alert, and
// what "Keep" does while a reply runs and after.
namespace {

class ProviderError final : public AIServiceError {
public:
    QString errorText() const override { return QStringLiteral("Rate limit reached for model"); }
};

std::optional<QString> modelWithTools(bool tools) {
    for (const auto &model : AIService::allChatModels())
        if (model.toolSupport == tools)
            return model.model;
    return std::nullopt;
}

QStringList names(const ChatSending::Tools &tools) {
    QStringList out;
    for (const auto &tool : tools.value_or(QList<AIService::Tool>{}))
        out.append(tool.function.name);
    return out;
}

// A controller whose coordinators are scripted and whose app actions are counted.
struct Fixture {
    std::shared_ptr<FakeChatSending> sending;
    // Scripts the coordinator as the first submit makes it, before its first send.
    std::function<void(FakeChatSending &)> prepare = [](FakeChatSending &) {};
    int closes = 0;
    int mainWindowOpenings = 0;
    std::shared_ptr<QuickPromptViewModel> model;

    explicit Fixture(QuickPromptViewModel::ToolDefinitions tools = {}) {
        model = QuickPromptViewModel::create(
            [this](std::shared_ptr<Chat> chat) {
                sending = std::make_shared<FakeChatSending>(std::move(chat));
                prepare(*sending);
                return sending;
            },
            std::move(tools), {[this] { ++closes; }, [this] { ++mainWindowOpenings; }});
    }
};

} // namespace

class tst_QuickPromptViewModel : public QObject {
    Q_OBJECT
    GPTToolsManger m_tools;

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void eachPanelHasItsOwnTemporaryChat() {
        Fixture first, second;
        QVERIFY(first.model->chat());
        QVERIFY(first.model->chat()->id() != second.model->chat()->id());
        QVERIFY(!first.model->chat()->persistantBacking());
        QVERIFY(first.model->chat()->messages().isEmpty());
        QVERIFY(!first.model->coordinator());
        QVERIFY(first.model->compactView());
        first.model->submitFromCompact(QStringLiteral("Hi"), {});
        // The coordinator drives the panel's own chat, not a copy.
        QVERIFY(first.model->coordinator());
        QCOMPARE(first.model->coordinator()->chat(), first.model->chat());
        first.model->startSend(QStringLiteral("Again"), {});
        QCOMPARE(first.sending->sends.size(), 2);
        QCOMPARE(first.model->chat()->messages().size(), 4);
    }

    void firstSubmitExpandsAndSends() {
        Fixture f;
        f.sending.reset();
        QSignalSpy form(f.model.get(), &QuickPromptViewModel::compactViewChanged);
        const auto attachment = FileAttachment::create(QUrl::fromLocalFile("/tmp/notes.txt"));
        f.model->submitFromCompact(QStringLiteral("What is 2+2?"), {attachment});
        QVERIFY(!f.model->compactView());
        QCOMPARE(form.count(), 1);
        QCOMPARE(f.sending->sends.size(), 1);
        QCOMPARE(f.sending->sends.first().text, QStringLiteral("What is 2+2?"));
        QCOMPARE(f.sending->sends.first().attachments, FileAttachmentList{attachment});
        QTRY_VERIFY(!f.model->isChatLoading());
        // The marker is asked for beside the send and again when it ends.
        QTRY_COMPARE(f.sending->markerCalls, 2);
        // There is no way back to the compact form; later prompts come from the expanded one.
        f.model->submitFromCompact(QStringLiteral("ignored"), {});
        QCOMPARE(f.sending->sends.size(), 1);
        QCOMPARE(form.count(), 1);
    }

    // The compact form holds a chat without messages: nothing to answer.
    void blankPromptInTheCompactFormDoesNothing_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces and a line break") << QStringLiteral("  \n ");
    }
    void blankPromptInTheCompactFormDoesNothing() {
        QFETCH(QString, text);
        Fixture f;
        f.model->submitFromCompact(text, {});
        QVERIFY(f.model->compactView());
        QVERIFY(!f.sending);
    }

    // An empty prompt asks for a reply to the messages there, as after a send the provider
    // refused: no user message joins the chat, a prompt of blanks counts as empty (a provider
    // refuses a message of blanks) and the attached files are not sent.
    void emptyPromptAsksForAReply_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("firstRefused");
        QTest::newRow("empty, after a refused send") << QString() << true;
        QTest::newRow("spaces and a line break, after a refused send")
            << QStringLiteral("  \n ") << true;
        QTest::newRow("empty, after a reply") << QString() << false;
    }
    void emptyPromptAsksForAReply() {
        QFETCH(QString, text);
        QFETCH(bool, firstRefused);
        Fixture f;
        if (firstRefused)
            f.prepare = [](FakeChatSending &sending) {
                sending.sendError = std::make_exception_ptr(ProviderError());
            };
        f.model->submitFromCompact(QStringLiteral("Hi"), {});
        QTRY_VERIFY(!f.model->isChatLoading());
        f.sending->sendError = nullptr;
        f.model->setErrorMessage(std::nullopt);
        const Chat::MessageList before = f.model->chat()->messages();
        QCOMPARE(before.size(), firstRefused ? 1 : 2);
        QSignalSpy notSent(f.model.get(), &QuickPromptViewModel::textNotSent);
        const auto file = FileAttachment::create(QUrl::fromLocalFile("/tmp/notes.txt"));

        f.sending->holdSends = true;
        f.model->startSend(text, {file});
        QVERIFY(f.model->isChatLoading());
        QCOMPARE(f.sending->sends.size(), 2);
        QVERIFY(f.sending->sends.last().text.value_or(QString()).isEmpty());
        QVERIFY(f.sending->sends.last().attachments.isEmpty());
        f.sending->release();
        QTRY_VERIFY(!f.model->isChatLoading());
        QVERIFY(!f.model->errorMessage());
        const Chat::MessageList after = f.model->chat()->messages();
        QCOMPARE(after.mid(0, before.size()), before);
        QCOMPARE(after.size(), before.size() + 1);
        QCOMPARE(after.last()->role(), ChatRole::assistant);
        QCOMPARE(notSent.size(), 0);
    }

    // A first prompt refused for the context window left the chat empty: nothing to answer.
    void emptyPromptInAnEmptyChatSendsNothing_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces and a line break") << QStringLiteral("  \n ");
    }
    void emptyPromptInAnEmptyChatSendsNothing() {
        QFETCH(QString, text);
        Fixture f;
        f.prepare = [](FakeChatSending &sending) {
            sending.refuseMessage = std::make_exception_ptr(AppError(QStringLiteral("Context")));
        };
        f.model->submitFromCompact(QStringLiteral("too long"), {});
        QTRY_VERIFY(!f.model->isChatLoading());
        QVERIFY(f.model->chat()->messages().isEmpty());
        f.model->startSend(text, {});
        QVERIFY(!f.model->isChatLoading());
        QCOMPARE(f.sending->sends.size(), 1);
        f.model->setErrorMessage(std::nullopt);
    }

    // What goes out follows the chat's configuration at the time of each send.
    void toolsOfEachRequest_data() {
        QTest::addColumn<bool>("toolModel");
        QTest::addColumn<bool>("toolsOn");
        QTest::addColumn<bool>("imageOn");
        QTest::newRow("model without tools: no tool list") << false << true << true;
        QTest::newRow("tools off, image off: empty list") << true << false << false;
        QTest::newRow("tools off, image on: the image tool") << true << false << true;
        QTest::newRow("tools on, image off: all but image and disabled") << true << true << false;
    }
    void toolsOfEachRequest() {
        QFETCH(bool, toolModel);
        QFETCH(bool, toolsOn);
        QFETCH(bool, imageOn);
        const auto modelID = modelWithTools(toolModel);
        if (!modelID)
            QSKIP("the catalogue has no such model");
        GPTTools &registry = m_tools.shared();
        Fixture f([&registry](const Chat &chat) { return chatToolDefinitions(registry, chat); });
        const auto *imageType = &GPTToolFunction::type<GPTToolFunction::GenerateImageAssistant>();
        const QString imageName =
            registry.toolDefinitions({}, QList<const GPTToolFunction::Type *>{imageType})
                .first()
                .function.name;
        const QStringList all = names(registry.toolDefinitions({}));
        // One tool switched off for this chat, other than the image tool.
        const auto registrations = registry.registeredFunctions();
        const auto disabled =
            std::find_if(registrations.cbegin(), registrations.cend(),
                         [imageType](const auto &r) { return r.type != imageType; });
        QVERIFY(disabled != registrations.cend());
        const QString disabledName =
            names(
                registry.toolDefinitions({}, QList<const GPTToolFunction::Type *>{disabled->type}))
                .first();

        // Changed after the panel was made, before the first send.
        ChatConfig config = f.model->chat()->config();
        config.chat.model = *modelID;
        config.tools.enabled = toolsOn;
        config.imageGeneration.enabled = imageOn;
        config.tools.disabledTools = {disabled->id};
        f.model->chat()->setConfig(config);
        f.model->submitFromCompact(QStringLiteral("Hi"), {});

        const ChatSending::Tools sent = f.sending->sends.first().tools;
        if (!toolModel) {
            QVERIFY(!sent);
        } else if (!toolsOn) {
            QVERIFY(sent);
            QCOMPARE(names(sent), imageOn ? QStringList{imageName} : QStringList{});
        } else {
            QVERIFY(sent);
            QVERIFY(!names(sent).contains(imageName));
            QVERIFY(!names(sent).contains(disabledName));
            QCOMPARE(names(sent).size(), all.size() - 2);
        }
    }

    void failuresAndTheAlert_data() {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("alert"); // empty: no alert
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QString>("code");
        QTest::newRow("cancellation") << std::make_exception_ptr(CancelledError()) << QString()
                                      << CancelledError().localizedDescription() << "0";
        QTest::newRow("cancelled network load")
            << std::make_exception_ptr(HttpExchange::TransportError(
                   QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled")))
            << QString() << "Operation canceled"
            << QString::number(QNetworkReply::OperationCanceledError);
        QTest::newRow("provider error body")
            << std::make_exception_ptr(ProviderError()) << "Rate limit reached for model"
            << "Rate limit reached for model"
            << "0";
        QTest::newRow("plain text")
            << std::make_exception_ptr(AppError(QStringLiteral(
                   "Context limit is too small for the current message. Increase context limit.")))
            << "Context limit is too small for the current message. Increase context limit."
            << "Context limit is too small for the current message. Increase context limit."
            << "0";
        QTest::newRow("connection refused")
            << std::make_exception_ptr(HttpExchange::TransportError(
                   QNetworkReply::ConnectionRefusedError, QStringLiteral("Connection refused")))
            << "Connection refused"
            << "Connection refused" << QString::number(QNetworkReply::ConnectionRefusedError);
    }
    void failuresAndTheAlert() {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, alert);
        QFETCH(QString, printed);
        QFETCH(QString, code);
        Fixture f;
        f.model->submitFromCompact(QStringLiteral("first"), {});
        QTRY_VERIFY(!f.model->isChatLoading());
        QTRY_COMPARE(f.sending->markerCalls, 2);
        f.sending->marker = QStringLiteral("changed");
        f.sending->sendError = error;
        StdoutCapture out;
        f.model->startSend(QStringLiteral("second"), {});
        QTRY_VERIFY(!f.model->isChatLoading());
        QCOMPARE(f.model->errorMessage().value_or(QString()), alert);
        QCOMPARE(f.model->errorMessage().has_value(), !alert.isEmpty());
        // Both lines are printed, also for the failures the alert does not show.
        const QStringList lines = out.lines();
        QCOMPARE(lines.mid(lines.size() - 2), (QStringList{printed, code}));
        // The marker is not renewed after a failure.
        QCOMPARE(f.sending->markerCalls, 2);
        QVERIFY(!f.model->lastContextMessageID());
        // The alert's "OK" clears the text.
        f.model->setErrorMessage(std::nullopt);
        QVERIFY(!f.model->errorMessage());
    }

    // Only a text whose message the chat did not keep goes back to the prompt.
    void unsentTextGoesBack() {
        Fixture f;
        f.model->submitFromCompact(QStringLiteral("first"), {});
        QTRY_VERIFY(!f.model->isChatLoading());
        QSignalSpy notSent(f.model.get(), &QuickPromptViewModel::textNotSent);
        const auto error = std::make_exception_ptr(AppError(QStringLiteral("Context limit")));
        f.sending->refuseMessage = error;
        f.model->startSend(QStringLiteral("too long"), {});
        QTRY_VERIFY(!f.model->isChatLoading());
        QCOMPARE(notSent.size(), 1);
        QCOMPARE(notSent.first().first().toString(), QStringLiteral("too long"));
        f.sending->refuseMessage = nullptr;
        f.sending->sendError = error;
        f.model->startSend(QStringLiteral("kept"), {});
        QTRY_VERIFY(!f.model->isChatLoading());
        QCOMPARE(notSent.size(), 1);
    }

    // Refused in the panel before it ever waits, a prompt comes back whole: its text into the
    // prompt, its files into the bar, ahead of a file attached since.
    void refusedSendGivesBackTextAndFiles() {
        Fixture f;
        QuickPromptView view(f.model);
        view.show();
        f.model->submitFromCompact(QStringLiteral("first"), {});
        QTRY_VERIFY(!f.model->isChatLoading());
        auto *expanded = view.findChild<QuickExapndedView *>();
        QVERIFY(expanded);
        QTemporaryDir dir;
        const auto file = [&dir](const QString &name) {
            QFile out(dir.filePath(name));
            if (!out.open(QIODevice::WriteOnly) || out.write("notes") != 5)
                qFatal("cannot write fixture");
            return FileAttachment::create(QUrl::fromLocalFile(out.fileName()));
        };
        const auto sent = file(QStringLiteral("sent.txt"));
        expanded->dropFilesModel()->setAttachments({sent});
        f.sending->refuseMessage = std::make_exception_ptr(AppError(QStringLiteral(
            "Context limit is too small for the current message. Increase context limit.")));
        QSignalSpy notSent(f.model.get(), &QuickPromptViewModel::textNotSent);
        PromptEditor *editor = expanded->promptBar()->editor();
        QTest::keyClicks(editor, QStringLiteral("too long"));
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(notSent.size(), 1);
        QTRY_VERIFY(!f.model->isChatLoading());
        QVERIFY(f.model->errorMessage());
        QCOMPARE(expanded->promptBar()->text(), QStringLiteral("too long"));
        QCOMPARE(expanded->dropFilesModel()->attachments(), FileAttachmentList{sent});
        QCOMPARE(f.sending->sends.last().attachments, FileAttachmentList{sent});
        // A file attached since keeps its place after those given back.
        const auto later = file(QStringLiteral("later.txt"));
        expanded->dropFilesModel()->setAttachments({later});
        expanded->giveBack(QStringLiteral("again"), {sent});
        QCOMPARE(expanded->dropFilesModel()->attachments(), (FileAttachmentList{sent, later}));
        f.model->setErrorMessage(std::nullopt);
    }

    void stopEndsQuietly() {
        Fixture f;
        f.model->submitFromCompact(QStringLiteral("first"), {});
        f.sending->holdSends = true;
        QTRY_VERIFY(!f.model->isChatLoading());
        f.model->startSend(QStringLiteral("long answer please"), {});
        QTRY_COMPARE(f.sending->held, 1);
        QVERIFY(f.model->isChatLoading());
        f.model->cancel();
        QTRY_VERIFY(!f.model->isChatLoading());
        QVERIFY(!f.model->errorMessage());
    }

    // "Keep" hands the chat over exactly once, at the press, in one turn with the main window's
    // opening, and closes the panel at once. Pressed while the reply runs, the chat is handed
    // over as an exchange still runs on it (a main window showing it waits and can stop it), the
    // reply goes on into it, and the controller outlives the panel that let go of it.
    void keepHandsTheChatOverAtThePress_data() {
        QTest::addColumn<bool>("midStream");
        QTest::addColumn<bool>("stoppedElsewhere");
        QTest::newRow("after the reply") << false << false;
        QTest::newRow("while the reply runs") << true << false;
        QTest::newRow("while the reply runs, stopped in the main window") << true << true;
    }
    void keepHandsTheChatOverAtThePress() {
        QFETCH(bool, midStream);
        QFETCH(bool, stoppedElsewhere);
        QList<std::shared_ptr<Chat>> handed;
        QList<int> openingsAtHandOver;
        QList<bool> respondingAtHandOver;
        auto f = std::make_unique<Fixture>();
        const auto connection =
            connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, this,
                    [&](const QString &name, const QVariant &object) {
                        if (name == QStringLiteral("makeChatPersistant")) {
                            handed.append(object.value<std::shared_ptr<Chat>>());
                            openingsAtHandOver.append(f->mainWindowOpenings);
                            respondingAtHandOver.append(handed.last()->isResponding());
                        }
                    });
        f->model->submitFromCompact(QStringLiteral("first"), {});
        QTRY_VERIFY(!f->model->isChatLoading());
        f->sending->holdSends = midStream;
        f->model->startSend(QStringLiteral("second"), {});
        if (midStream)
            QTRY_COMPARE(f->sending->held, 1);
        const std::shared_ptr<Chat> chat = f->model->chat();
        std::weak_ptr<QuickPromptViewModel> alive = f->model;

        f->model->setMakePersistant(true);
        QCOMPARE(f->closes, 1);
        QCOMPARE(handed, QList<std::shared_ptr<Chat>>{chat});
        QCOMPARE(openingsAtHandOver, QList<int>{1});
        QCOMPARE(respondingAtHandOver, QList<bool>{midStream});
        QVERIFY(f->model->isHandedOver());
        if (midStream) {
            // The panel goes; only the running send holds the controller now.
            f->model.reset();
            QVERIFY(!alive.expired());
            if (stoppedElsewhere)
                chat->stopResponding();
            else
                f->sending->release();
        }
        QTRY_VERIFY(!chat->isResponding());
        QCOMPARE(handed.size(), 1);
        if (stoppedElsewhere) {
            // The held send ended on the stop, before any reply.
            QCOMPARE(chat->messages().size(), 3);
            QCOMPARE(chat->messages().last()->content(), QStringLiteral("second"));
        } else {
            // Both exchanges, the second with its reply, in the chat handed over.
            QCOMPARE(chat->messages().size(), 4);
            QCOMPARE(chat->messages().last()->content(), QStringLiteral("reply"));
        }
        // Once the send is over nothing holds a dropped panel's controller.
        QTRY_VERIFY(!midStream || alive.expired());
        disconnect(connection);
    }
};

QTEST_MAIN(tst_QuickPromptViewModel)
#include "tst_QuickPromptViewModel.moc"
