#include "support/FakeHttpServer.h"
#include "support/TestMain.h"

#include "core/service/AIServiceCatalogue.h"
#include "core/util/DecodingError.h"
#include "core/util/UnsupportedFunctionError.h"
#include "providers/AIServiceFactory.h"
#include "providers/ProviderTestSupport.h"
#include "providers/google/GeminiError.h"
#include "providers/google/GoogleChatService.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using AIService::Message;
using AIService::Role;
using Chunk = AIService::NewChatResponseChunk;

namespace {

const QString key = QStringLiteral("AIza-secret-key");

Message message(Role role, std::optional<QString> content) {
    Message result;
    result.role = role;
    result.content = std::move(content);
    return result;
}

Message image(QByteArray data) {
    Message::Attachment attachment;
    attachment.type = Message::Attachment::AttachmentType::image;
    attachment.data = std::move(data);
    Message result = message(Role::user, QStringLiteral("look"));
    result.attachments.append(attachment);
    return result;
}

AIService::ToolCall toolCall(const QString &id, const QString &name, const QString &arguments) {
    return {id, QStringLiteral("function"), {name, arguments}};
}

AIService::Tool tool(const QString &name, std::optional<AIService::ToolFunctionParameters> params) {
    return {QStringLiteral("function"), {name, name + QStringLiteral(" it"), std::move(params)}};
}

QJsonObject bodyOf(const FakeHttpServer::Request &request) {
    return QJsonDocument::fromJson(request.body).object();
}

QByteArray fixture(const QString &name) {
    QFile file(QStringLiteral(TAVRIN_TEST_DATA "/google/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The task's value, or what it threw, thrown again here.
template<typename T> T wait(QCoro::Task<T> task) {
    ProviderTest::Settled<T> settled = ProviderTest::wait(std::move(task));
    if (settled.error)
        std::rethrow_exception(settled.error);
    return std::move(*settled.value);
}

struct Streamed {
    QList<Chunk> chunks;
    QString error; // the localized description of what the stream threw
    bool cancelled = false;
};

QCoro::Task<Streamed> drain(AIServiceResponeSequence stream, Cancellation cancelAfterFirst) {
    Streamed result;
    try {
        QCORO_FOREACH(const Chunk &chunk, stream) {
            result.chunks.append(chunk);
            cancelAfterFirst.cancel();
        }
    } catch (const CancelledError &) {
        result.cancelled = true;
    } catch (const std::exception &error) {
        result.error = localizedDescription(error);
    }
    co_return result;
}

// Every chunk of the stream; `cancelAfterFirst` is cancelled once the first chunk is in.
Streamed collect(AIServiceResponeSequence stream,
                 Cancellation cancelAfterFirst = Cancellation::none()) {
    return wait(drain(std::move(stream), std::move(cancelAfterFirst)));
}

const QByteArray textReply = R"({"candidates": [{"content": {"parts": [{"text": "Hello"},
    {"text": " there"}], "role": "model"}, "finishReason": "STOP"}],
    "usageMetadata": {"promptTokenCount": 7, "candidatesTokenCount": 2, "totalTokenCount": 9}})";

} // namespace

// The Gemini chat service against a fake generative-language API on loopback.
class tst_GoogleChatService : public QObject {
    Q_OBJECT

    FakeHttpServer m_server;

    Google::ChatService service(const QString &model, std::optional<float> temperature = {}) {
        AIService::Config config;
        config.temperature = temperature;
        return Google::ChatService(model, key, config, m_server.url());
    }

    // Sends for a whole reply and gives back the request the server saw.
    FakeHttpServer::Request sendWhole(const QString &model, const QList<Message> &messages,
                                      std::optional<QList<AIService::Tool>> tools = {},
                                      std::optional<qint64> maxTokens = {},
                                      std::optional<float> temperature = {}) {
        const int before = int(m_server.requests().size());
        m_server.enqueue(FakeHttpServer::Reply::body(200, textReply));
        wait(service(model, temperature).sendMessage(messages, tools, maxTokens));
        if (m_server.requests().size() != before + 1)
            return {};
        return m_server.requests().last();
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        QVERIFY(m_server.listen());
    }

    void systemTextByModel_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("withSystem");
        QTest::addColumn<bool>("instruction");
        QTest::newRow("1.5 pro") << "gemini-1.5-pro" << true << true;
        QTest::newRow("1.5 flash without system") << "gemini-1.5-flash" << false << true;
        QTest::newRow("1.0 pro") << "gemini-1.0-pro" << true << false;
    }

    // The 1.5 models take the system text as their instruction (also when empty); the others
    // get it as a first user turn of the history.
    void systemTextByModel() {
        QFETCH(QString, model);
        QFETCH(bool, withSystem);
        QFETCH(bool, instruction);
        QList<Message> messages{message(Role::user, QStringLiteral("Hi"))};
        if (withSystem) {
            messages.prepend(message(Role::system, QStringLiteral("Be brief")));
            messages.insert(1, message(Role::system, std::nullopt));
            messages.insert(1, message(Role::system, QStringLiteral("Be kind")));
        }
        const auto request = sendWhole(model, messages, std::nullopt, 100, 0.7f);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, "/v1beta/models/" + model.toUtf8() + ":generateContent");
        const QJsonObject body = bodyOf(request);
        const QString system = withSystem ? QStringLiteral("Be brief\nBe kind") : QString();
        const QJsonObject systemContent{{"role", "system"},
                                        {"parts", QJsonArray{QJsonObject{{"text", system}}}}};
        const QJsonObject user{{"role", "user"},
                               {"parts", QJsonArray{QJsonObject{{"text", "Hi"}}}}};
        const QJsonObject systemAsUser{{"role", "user"},
                                       {"parts", QJsonArray{QJsonObject{{"text", system}}}}};
        if (instruction) {
            QCOMPARE(body.value("systemInstruction").toObject(), systemContent);
            QCOMPARE(body.value("contents").toArray(), QJsonArray{user});
        } else {
            QVERIFY(!body.contains("systemInstruction"));
            QCOMPARE(body.value("contents").toArray(), (QJsonArray{systemAsUser, user}));
        }
        QCOMPARE(body.value("generationConfig").toObject(),
                 (QJsonObject{{"temperature", 0.7}, {"maxOutputTokens", 100}}));
    }

    // The key goes in its header only: never in the URL, never in the body.
    void keyOnlyInHeader() {
        const auto request = sendWhole("gemini-1.5-flash", {message(Role::user, "Hi")});
        QCOMPARE(request.header("x-goog-api-key"), key.toUtf8());
        QCOMPARE(request.headerCount("x-goog-api-key"), 1);
        QVERIFY(request.query.isEmpty());
        QVERIFY(!request.path.contains("AIza"));
        QVERIFY(!request.body.contains(key.toUtf8()));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!bodyOf(request).contains("generationConfig"));
    }

    // History roles are "user" and "model"; the assistant's calls go in its model turn, and a
    // tool result is a function response naming the first call's function.
    void historyAndFunctionResponse() {
        Message assistant = message(Role::assistant, std::nullopt);
        assistant.toolCalls = QList{toolCall("c1", "web_search", R"({"query":"x"})")};
        Message result = message(Role::tool, QStringLiteral("sunny"));
        result.toolCallID = QStringLiteral("c1");
        result.toolCalls = assistant.toolCalls;
        const QList<Message> messages{message(Role::user, "Weather?"), assistant,
                                      message(Role::tool, "plain tool text"), result};
        const QJsonArray contents =
            bodyOf(sendWhole("gemini-1.5-pro", messages)).value("contents").toArray();
        const auto textContent = [](const char *role, const char *text) {
            return QJsonObject{{"role", role}, {"parts", QJsonArray{QJsonObject{{"text", text}}}}};
        };
        const QJsonObject functionResponse{
            {"role", "function"},
            {"parts", QJsonArray{QJsonObject{
                          {"functionResponse",
                           QJsonObject{{"name", "web_search"},
                                       {"response", QJsonObject{{"content", "sunny"}}}}}}}}};
        const QJsonObject modelCall{
            {"role", "model"},
            {"parts", QJsonArray{QJsonObject{
                          {"functionCall", QJsonObject{{"name", "web_search"},
                                                       {"args", QJsonObject{{"query", "x"}}}}}}}}};
        QCOMPARE(contents, (QJsonArray{textContent("user", "Weather?"), modelCall,
                                       textContent("user", "plain tool text"), functionResponse}));
    }

    // The API refuses a function response that follows no function-call turn: the follow-up of
    // a tool round carries the model turn with its text and every call, in call order, before
    // the responses.
    void toolRoundFollowUpBody() {
        Message assistant = message(Role::assistant, QStringLiteral("Let me check."));
        assistant.toolCalls =
            QList{toolCall("c1", "web_search", R"({"query":"weather Oslo","count":3})"),
                  toolCall("c2", "web_search", R"({"query":"weather Bergen"})")};
        QList<Message> messages{message(Role::user, "Weather in Oslo and Bergen?"), assistant};
        const QStringList results{"Oslo: sunny", "Bergen: rain"};
        for (qsizetype i = 0; i < results.size(); ++i) {
            Message answer = message(Role::tool, results[i]);
            answer.toolCallID = assistant.toolCalls->at(i).id;
            answer.toolCalls = QList{assistant.toolCalls->at(i)};
            messages.append(answer);
        }
        const QJsonArray contents =
            bodyOf(sendWhole("gemini-1.5-pro", messages)).value("contents").toArray();
        const QJsonArray expected =
            QJsonDocument::fromJson(fixture("tool_round_contents.json")).array();
        QVERIFY(!expected.isEmpty());
        QCOMPARE(contents, expected);
    }

    // Every function response follows the model turn that holds its call: the model turn keeps
    // all nine calls, offered or not, and each response names one of them.
    void everyFunctionResponseFollowsItsCall() {
        const QJsonArray contents =
            bodyOf(sendWhole("gemini-1.5-pro", ProviderTest::turnWithUnofferedCalls(),
                             ProviderTest::offeredTools()))
                .value("contents")
                .toArray();
        QCOMPARE(contents.size(), 13);
        QStringList open;
        int responses = 0;
        for (const QJsonValue &content : contents) {
            const QString role = content["role"].toString();
            const QJsonArray parts = content["parts"].toArray();
            if (role == "function") {
                for (const QJsonValue &part : parts) {
                    const QString name = part["functionResponse"]["name"].toString();
                    QVERIFY2(open.removeOne(name), qPrintable(name));
                    ++responses;
                }
                continue;
            }
            open.clear();
            for (const QJsonValue &part : parts) {
                if (part.toObject().contains("functionCall"))
                    open.append(part["functionCall"]["name"].toString());
            }
        }
        QCOMPARE(responses, 9);
    }

    // A refused prompt, or a reply ended for safety or recitation before any text, is an error
    // naming the reason, never an empty reply.
    void refusals_data() {
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<QString>("text");
        QTest::newRow("blocked prompt") << "blocked_prompt.json" << false
                                        << "The prompt was blocked by Gemini (reason: SAFETY).";
        QTest::newRow("blocked prompt, streamed")
            << "stream_blocked_prompt.sse" << true
            << "The prompt was blocked by Gemini (reason: OTHER).";
        QTest::newRow("recitation, streamed")
            << "stream_recitation.sse" << true
            << "Gemini stopped the reply before any text (reason: RECITATION).";
    }
    void refusals() {
        QFETCH(QString, fixtureName);
        QFETCH(bool, streamed);
        QFETCH(QString, text);
        const QByteArray body = fixture(fixtureName);
        QVERIFY(!body.isEmpty());
        if (streamed) {
            m_server.enqueue(FakeHttpServer::Reply::stream(body, 16));
            const Streamed result =
                collect(service("gemini-1.5-pro")
                            .sendMessageStream({message(Role::user, "Hi")}, std::nullopt, {}));
            QCOMPARE(result.error, text);
            QVERIFY(result.chunks.isEmpty());
        } else {
            m_server.enqueue(FakeHttpServer::Reply::body(200, body));
            const auto settled =
                ProviderTest::wait(service("gemini-1.5-pro")
                                       .sendMessage({message(Role::user, "Hi")}, std::nullopt, {}));
            QVERIFY(settled.error);
            try {
                std::rethrow_exception(settled.error);
            } catch (const std::exception &error) {
                QCOMPARE(localizedDescription(error), text);
            }
        }
    }

    // A reply that ends for safety after some text keeps that text: it is no empty reply.
    void safetyStopAfterText() {
        m_server.enqueue(FakeHttpServer::Reply::body(
            200, R"({"candidates": [{"content": {"role": "model", "parts": [{"text": "Part"}]},
                 "finishReason": "SAFETY"}]})"));
        const auto response = wait(
            service("gemini-1.5-pro").sendMessage({message(Role::user, "Hi")}, std::nullopt, {}));
        QCOMPARE(response.message->content, QStringLiteral("Part"));
    }

    // Images go inline as JPEG after the text; files are not sent.
    void imagesInlineFilesDropped() {
        Message user = image("\xff\xd8 one");
        user.attachments.append(user.attachments.first());
        user.attachments.last().data = QByteArray("two");
        Message::Attachment file;
        file.filename = QStringLiteral("a.txt");
        file.fileContent = QStringLiteral("text");
        user.attachments.append(file);
        const QJsonArray parts = bodyOf(sendWhole("gemini-1.5-flash", {user}))
                                     .value("contents")[0]
                                     .toObject()
                                     .value("parts")
                                     .toArray();
        const auto inlinePart = [](const QByteArray &data) {
            return QJsonObject{{"inlineData", QJsonObject{{"mimeType", "image/jpeg"},
                                                          {"data", QString(data.toBase64())}}}};
        };
        QCOMPARE(parts, (QJsonArray{QJsonObject{{"text", "look"}}, inlinePart("\xff\xd8 one"),
                                    inlinePart("two")}));
    }

    void attachmentRefusal_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("stream");
        QTest::addColumn<bool>("refused");
        QTest::newRow("1.0 whole") << "gemini-1.0-pro" << false << true;
        QTest::newRow("1.0 stream") << "gemini-1.0-pro" << true << true;
        QTest::newRow("1.5 flash") << "gemini-1.5-flash" << false << false;
    }

    // "gemini-1.0-pro" refuses an attachment on the last message before any request.
    void attachmentRefusal() {
        QFETCH(QString, model);
        QFETCH(bool, stream);
        QFETCH(bool, refused);
        const int before = int(m_server.requests().size());
        if (!refused)
            m_server.enqueue(FakeHttpServer::Reply::body(200, textReply));
        const QList<Message> messages{image("jpeg")};
        auto chat = service(model);
        try {
            if (stream)
                collect(chat.sendMessageStream(messages, std::nullopt, {}));
            else
                wait(chat.sendMessage(messages, std::nullopt, {}));
            QVERIFY(!refused);
            QCOMPARE(m_server.requests().size(), before + 1);
        } catch (const UnsupportedFunctionError &error) {
            QVERIFY(refused);
            QCOMPARE(error.localizedDescription(),
                     QStringLiteral("This model doesn't support files"));
            QVERIFY(error.removeMessage());
            QCOMPARE(m_server.requests().size(), before);
        }
    }

    // With nothing but system messages there is nothing to send: a plain error, no request.
    void onlySystemMessages() {
        const int before = int(m_server.requests().size());
        QVERIFY_THROWS_EXCEPTION(
            AppError, wait(service("gemini-1.5-pro")
                               .sendMessage({message(Role::system, "S")}, std::nullopt, {})));
        QVERIFY_THROWS_EXCEPTION(AppError,
                                 service("gemini-1.5-pro").sendMessageStream({}, std::nullopt, {}));
        QCOMPARE(m_server.requests().size(), before);
    }

    void schemaType_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("string") << "string"
                                << "STRING";
        QTest::newRow("double") << "double"
                                << "NUMBER";
        QTest::newRow("number") << "number"
                                << "NUMBER";
        QTest::newRow("int") << "Int"
                             << "INTEGER";
        QTest::newRow("integer") << "integer"
                                 << "INTEGER";
        QTest::newRow("bool") << "bool"
                              << "BOOLEAN";
        QTest::newRow("boolean") << "BOOLEAN"
                                 << "BOOLEAN";
        QTest::newRow("array") << "array"
                               << "ARRAY";
        QTest::newRow("unknown") << "object"
                                 << "STRING";
    }

    void schemaType() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(Gemini::rawValue(Google::ChatService::schemaType(name)), expected);
    }

    // Function declarations: parameters wrapped in an object schema, enumerations as texts,
    // element schemas for arrays, a stand-in property for a function without parameters.
    void functionDeclarations() {
        AIService::ToolFunctionParameters params{
            "object", QMap<QString, AIService::ToolFunctionProperty>{}, {"mode"}};
        (*params.properties)["mode"] = {"string", "how", QList<AnyValue>{"fast", qint64(3)}, {}};
        (*params.properties)["paths"] = {
            "array", "which", {}, QMap<QString, QString>{{"type", "integer"}}};
        (*params.properties)["names"] = {"array", "names", {}, {}};
        const QList<AIService::Tool> tools{tool("search", params), tool("now", std::nullopt)};
        const QJsonArray declarations =
            bodyOf(sendWhole("gemini-1.5-pro", {message(Role::user, "x")}, tools))
                .value("tools")[0]
                .toObject()
                .value("functionDeclarations")
                .toArray();
        const QJsonObject expectedSearch{
            {"name", "search"},
            {"description", "search it"},
            {"parameters",
             QJsonObject{
                 {"type", "OBJECT"},
                 {"required", QJsonArray{"mode"}},
                 {"properties",
                  QJsonObject{
                      {"mode", QJsonObject{{"type", "STRING"},
                                           {"format", "enum"},
                                           {"description", "how"},
                                           {"enum", QJsonArray{"fast", ""}}}},
                      {"paths", QJsonObject{{"type", "ARRAY"},
                                            {"description", "which"},
                                            {"items", QJsonObject{{"type", "INTEGER"}}}}},
                      {"names", QJsonObject{{"type", "ARRAY"},
                                            {"description", "names"},
                                            {"items", QJsonObject{{"type", "STRING"}}}}}}}}}};
        const QJsonObject expectedNow{
            {"name", "now"},
            {"description", "now it"},
            {"parameters",
             QJsonObject{{"type", "OBJECT"},
                         {"properties", QJsonObject{{"none", QJsonObject{{"type", "STRING"}}}}}}}};
        QCOMPARE(declarations, (QJsonArray{expectedSearch, expectedNow}));
    }

    // The model always gets one tool; one without declarations is not put on the wire.
    void noToolsNoToolKey() {
        QCOMPARE(Google::ChatService::makeToolDeclarations(std::nullopt).size(), 0);
        QVERIFY(!bodyOf(sendWhole("gemini-1.5-pro", {message(Role::user, "x")})).contains("tools"));
        QVERIFY(!bodyOf(sendWhole("gemini-1.5-pro", {message(Role::user, "x")},
                                  QList<AIService::Tool>{}))
                     .contains("tools"));
    }

    void wholeReply() {
        m_server.enqueue(FakeHttpServer::Reply::body(200, textReply));
        const auto response = wait(
            service("gemini-1.5-pro").sendMessage({message(Role::user, "Hi")}, std::nullopt, {}));
        QVERIFY(response.message);
        QCOMPARE(response.message->role, Role::assistant);
        QCOMPARE(response.message->content, QStringLiteral("Hello there"));
        QVERIFY(!response.message->toolCalls || response.message->toolCalls->isEmpty());
        QCOMPARE(response.inputTokens, 7);
        QCOMPARE(response.outputTokens, 2);
        QVERIFY(!response.error);
    }

    // A whole reply holding only a function call gives no content and no tool calls.
    void wholeReplyFunctionCallOnly() {
        m_server.enqueue(FakeHttpServer::Reply::body(
            200, R"({"candidates": [{"content": {"role": "model", "parts": [
                {"functionCall": {"name": "now", "args": {}}}]}}]})"));
        const auto response = wait(
            service("gemini-1.5-pro").sendMessage({message(Role::user, "Hi")}, std::nullopt, {}));
        QVERIFY(response.message);
        QVERIFY(!response.message->content);
        QVERIFY(!response.message->toolCalls || response.message->toolCalls->isEmpty());
        QVERIFY(!response.inputTokens);
    }

    void wholeReplyErrors_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("API error")
            << 400
            << QByteArray(
                   R"({"error": {"code": 400, "message": "API key not valid. Please pass a valid API key.", "status": "INVALID_ARGUMENT"}})")
            << "API key not valid. Please pass a valid API key.";
        QTest::newRow("API error in array")
            << 429
            << QByteArray(
                   R"([{"error": {"code": 429, "message": "Resource has been exhausted", "status": "RESOURCE_EXHAUSTED"}}])")
            << "Resource has been exhausted";
        QTest::newRow("API error under 200")
            << 200 << QByteArray(R"({"error": {"code": 200, "message": "Odd but an error"}})")
            << "Odd but an error";
    }

    // The API's errors come back typed, carrying the API's message, whatever the status.
    void wholeReplyErrors() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        m_server.enqueue(FakeHttpServer::Reply::body(status, body));
        try {
            wait(service("gemini-1.5-pro")
                     .sendMessage({message(Role::user, "Hi")}, std::nullopt, {}));
            QFAIL("no error");
        } catch (const Gemini::ApiError &error) {
            QCOMPARE(error.localizedDescription(), text);
            QCOMPARE(error.code(), status);
            QVERIFY(!text.contains(key));
        }
    }

    // A body that is no JSON, neither a reply nor an error of the API: what came back.
    void wholeReplyNotJson() {
        m_server.enqueue(FakeHttpServer::Reply::body(502, "<html>Bad Gateway</html>", "text/html"));
        const auto settled = ProviderTest::wait(
            service("gemini-1.5-pro").sendMessage({message(Role::user, "Hi")}, std::nullopt, {}));
        QVERIFY(ProviderTest::errorAs<HttpExchange::NoReplyError>(settled.error));
        QCOMPARE(ProviderTest::shownText(settled.error),
                 "The server answered with status 502 Bad Gateway and no reply: \u201cBad "
                 "Gateway\u201d");
    }

    void streamedReply_data() {
        QTest::addColumn<int>("pieceSize");
        QTest::newRow("whole") << 100000;
        QTest::newRow("byte by byte") << 1;
    }

    // Text and function calls stream in; every call gets its own chunk and an index that runs
    // on across partial replies.
    void streamedReply() {
        QFETCH(int, pieceSize);
        const QByteArray events = fixture("stream_function_calls.sse");
        QVERIFY(!events.isEmpty());
        m_server.enqueue(FakeHttpServer::Reply::stream(events, pieceSize));
        const Streamed result =
            collect(service("gemini-1.5-pro")
                        .sendMessageStream({message(Role::user, "Hi")}, std::nullopt, {}));
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        const auto request = m_server.requests().last();
        QCOMPARE(request.path, QByteArray("/v1beta/models/gemini-1.5-pro:streamGenerateContent"));
        QCOMPARE(request.query, QByteArray("alt=sse"));
        QCOMPARE(request.header("x-goog-api-key"), key.toUtf8());

        QCOMPARE(result.chunks.size(), 4);
        QCOMPARE(result.chunks[0].role, Role::assistant);
        QCOMPARE(result.chunks[0].messageContent, QStringLiteral("Let me "));
        QVERIFY(!result.chunks[0].toolCall);
        QCOMPARE(result.chunks[0].inputTokens, 21);
        QCOMPARE(result.chunks[0].outputTokens, 2);
        QCOMPARE(result.chunks[1].messageContent, QStringLiteral("check."));
        QCOMPARE(result.chunks[1].outputTokens, 9);
        QVERIFY(!result.chunks[2].messageContent && !result.chunks[2].role);

        const QList<QString> names{"web_search", "read_file", "web_search"};
        const QList<QJsonObject> args{QJsonObject{{"query", "weather Oslo"}, {"count", 3}},
                                      QJsonObject{{"file_name", "a.txt"}},
                                      QJsonObject{{"query", "weather Bergen"}}};
        QSet<QString> ids;
        for (int i = 0; i < 3; ++i) {
            const auto &call = result.chunks[i + 1].toolCall;
            QVERIFY(call);
            QCOMPARE(call->index, i);
            QCOMPARE(call->name, names[i]);
            QVERIFY(call->id && call->id->size() == 36 && *call->id == call->id->toUpper());
            ids.insert(*call->id);
            QCOMPARE(QJsonDocument::fromJson(call->partialArguments->toUtf8()).object(), args[i]);
        }
        QCOMPARE(ids.size(), 3);
        QCOMPARE(result.chunks[3].outputTokens, 14);
    }

    // An error body in place of the stream is thrown as the API's error; one inside the stream
    // after some chunks keeps those chunks delivered.
    void streamErrors() {
        m_server.enqueue(FakeHttpServer::Reply::body(
            400,
            R"({"error": {"code": 400, "message": "Bad model", "status": "INVALID_ARGUMENT"}})"));
        Streamed result =
            collect(service("gemini-1.5-pro")
                        .sendMessageStream({message(Role::user, "Hi")}, std::nullopt, {}));
        QCOMPARE(result.chunks.size(), 0);
        QCOMPARE(result.error, QStringLiteral("Bad model"));

        const QByteArray events =
            fixture("stream_function_calls.sse").split('\n').first() +
            "\n\ndata: {\"error\": {\"code\": 500, \"message\": \"Internal error\"}}\n\n";
        m_server.enqueue(FakeHttpServer::Reply::stream(events, 7));
        result = collect(service("gemini-1.5-pro")
                             .sendMessageStream({message(Role::user, "Hi")}, std::nullopt, {}));
        QCOMPARE(result.chunks.size(), 1);
        QCOMPARE(result.error, QStringLiteral("Internal error"));

        // A page that is neither a stream nor the API's error is no empty reply.
        m_server.enqueue(FakeHttpServer::Reply::body(404, "<html>Not Found</html>", "text/html"));
        result = collect(service("gemini-1.5-pro")
                             .sendMessageStream({message(Role::user, "Hi")}, std::nullopt, {}));
        QCOMPARE(result.chunks.size(), 0);
        QVERIFY(!result.error.isEmpty());
    }

    // Cancelling aborts the network reply at once and ends the stream with a cancellation.
    void cancelStream() {
        const QByteArray events = fixture("stream_function_calls.sse");
        m_server.enqueue(FakeHttpServer::Reply::stream(events, 40, 30));
        const int abortsBefore = m_server.clientAborts();
        Cancellation cancellation;
        const Streamed result = collect(
            service("gemini-1.5-pro")
                .sendMessageStream({message(Role::user, "Hi")}, std::nullopt, {}, cancellation),
            cancellation);
        QVERIFY(result.cancelled);
        QCOMPARE(result.chunks.size(), 1);
        QTRY_COMPARE(m_server.clientAborts(), abortsBefore + 1);
    }

    // The key is never sent in clear to another machine.
    void plainHttpOnlyOnLoopback() {
        const int before = int(m_server.requests().size());
        Google::ChatService remote("gemini-1.5-pro", key, {}, QUrl("http://example.com"));
        QVERIFY_THROWS_EXCEPTION(
            AppError, wait(remote.sendMessage({message(Role::user, "Hi")}, std::nullopt, {})));
        QVERIFY_THROWS_EXCEPTION(
            AppError, remote.sendMessageStream({message(Role::user, "Hi")}, std::nullopt, {}));
        QCOMPARE(m_server.requests().size(), before);
    }

    void factoryMakesGoogleService() {
        AIService::Config config;
        config.temperature = 0.3f;
        const auto made = AIService::chatService(AIService::ProviderKeys{"", "", "AIza", ""},
                                                 "gemini-1.5-flash", config);
        const auto *google = dynamic_cast<const Google::ChatService *>(made.get());
        QVERIFY(google);
        QCOMPARE(google->model(), QStringLiteral("gemini-1.5-flash"));
        QCOMPARE(google->apiKey(), QStringLiteral("AIza"));
        QCOMPARE(google->serviceConfig().temperature, 0.3f);
        QVERIFY(!AIService::chatService(AIService::ProviderKeys{"sk", "", "", ""},
                                        "gemini-1.5-flash", config));
    }
};

QTEST_GUILESS_MAIN(tst_GoogleChatService)
#include "tst_GoogleChatService.moc"
