/*
 * Each test queues canned replies on a FakeHttpServer, which answers requests in arrival order and
 * records them. The test then checks both what the engine produced and the JSON bodies it sent.
 * The helpers build streamed chat replies and read back request bodies and message text.
 */
#include "support/AwaitTask.h"
#include "support/FakeEmbeddings.h"
#include "support/FakeHttpServer.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include "ChatCompletionStream.h"
#include "EngineFixture.h"
#include "knowledge/EmbeddingsGenerator.h"
#include "providers/openai/OpenAIChatService.h"
#include "providers/openai/OpenAIEmbeddingsService.h"
#include "tools/GPTTools.h"
#include "tools/GPTToolsManger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Knowledge with the real OpenAI services against a server on the loopback interface: the
// embeddings requests of a generation, and a document search that the model calls in a tool
// round, whose passages reach the follow-up request.
namespace {

// Builds a streamed chat reply that asks for one tool. It sends an assistant role delta with null
// content, then a delta carrying the single call at index 0, then an empty event marked
// "tool_calls", then the [DONE] sentinel.
QByteArray toolCallReply(const QString &id, const QString &name, const QString &arguments) {
    const QJsonObject call{{"index", 0},
                           {"id", id},
                           {"type", "function"},
                           {"function", QJsonObject{{"name", name}, {"arguments", arguments}}}};
    return sseEvent({{"role", "assistant"}, {"content", QJsonValue::Null}}) +
           sseEvent({{"tool_calls", QJsonArray{call}}}) + sseEvent({}, "tool_calls") +
           "data: [DONE]\n\n";
}

// Same event shape as toolCallReply, but the one delta carries the whole text and the closing
// event is marked "stop".
QByteArray textReply(const QString &text) {
    return sseEvent({{"role", "assistant"}, {"content", text}}) + sseEvent({}, "stop") +
           "data: [DONE]\n\n";
}

// A body that is not a JSON object yields an empty object, so the comparisons that use it fail
// instead of crashing.
QJsonObject body(const FakeHttpServer::Request &request) {
    return QJsonDocument::fromJson(request.body).object();
}

// A message's content may be a plain string or an array of parts. The "text" of the parts is
// joined, so both forms compare equal to the same passage. Any other content gives an empty
// string.
QString wireText(const QJsonValue &message) {
    const QJsonValue content = message[QStringLiteral("content")];
    if (content.isString())
        return content.toString();
    QString text;
    for (const QJsonValue &part : content.toArray())
        text += part[QStringLiteral("text")].toString();
    return text;
}

} // namespace

class tst_KnowledgeEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Each chunk goes in a request of its own, with the model and the float encoding.
    void generationRequests() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // One reply is queued for each chunk. All replies carry the same vector, so the table
        // check holds whichever chunk each reply answers.
        for (int i = 0; i < 3; ++i)
            server.enqueue(FakeHttpServer::Reply::body(200, embeddingReply({0.25, -0.5, 1e-7})));
        EmbeddingsGenerator generator([&server]() -> std::unique_ptr<AIEmbeddingsServiceProtocol> {
            return std::make_unique<OpenAI::EmbeddingsService>(
                QStringLiteral("sk-test"), QStringLiteral("text-embedding-3-small"), server.url());
        });
        StdoutCapture capture;
        // The first chunk keeps its leading newline because the inputs sent are compared to the
        // chunks verbatim.
        const QStringList chunks{"\nfirst chunk", "second chunk", "third"};
        const EmbeddingsTable table = awaitTask(generator.generate(chunks));
        QCOMPARE(table.size(), 3);
        for (const QString &chunk : chunks)
            QCOMPARE(table.vector(chunk), (QList<double>{0.25, -0.5, 1e-7}));
        QCOMPARE(server.requests().size(), 3);
        QStringList inputs;
        for (const FakeHttpServer::Request &request : server.requests()) {
            QCOMPARE(request.method, "POST");
            QCOMPARE(request.path, "/v1/embeddings");
            QCOMPARE(request.header("Authorization"), "Bearer sk-test");
            const QJsonObject sent = body(request);
            QCOMPARE(sent.keys(), (QStringList{"encoding_format", "input", "model"}));
            QCOMPARE(sent["model"].toString(), "text-embedding-3-small");
            QCOMPARE(sent["encoding_format"].toString(), "float");
            inputs.append(sent["input"].toString());
        }
        // Both lists are sorted before comparing, so the check does not depend on the order in
        // which the requests were sent.
        inputs.sort();
        QStringList expected = chunks;
        expected.sort();
        QCOMPARE(inputs, expected);
    }

    // The model asks for search_documents; the question is embedded at the same server and the
    // best passage, with its file, goes back in the tool message of the follow-up request.
    void searchResultReachesTheFollowUp() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // Replies are consumed in order: the tool-call stream for the first chat request, then the
        // embedding of the query, then the final text for the follow-up request.
        server.enqueue(FakeHttpServer::Reply::stream(
            toolCallReply("call_1", "search_documents", R"({"query":"engine size"})"), 64));
        // With the query vector {0,1,0}, the door passage {1,0,0} scores 0 and the engine passage
        // {0.1,0.9,0} scores 0.9 by dot product. So the engine passage is the one expected back.
        server.enqueue(FakeHttpServer::Reply::body(200, embeddingReply({0.0, 1.0, 0.0})));
        server.enqueue(FakeHttpServer::Reply::stream(textReply("It has a 2 litre engine."), 64));

        GPTToolsManger manager;
        ServiceLookup services;
        services.embeddings = [&server]() -> std::unique_ptr<AIEmbeddingsServiceProtocol> {
            return std::make_unique<OpenAI::EmbeddingsService>(
                QStringLiteral("sk-test"), QStringLiteral("text-embedding-3-small"), server.url());
        };
        const auto environment = std::make_shared<ToolEnvironment>(
            ToolEnvironment{manager.allToolsPointer(), services, {}});
        auto chat = EngineFixture::makeChat(100000, 1000);
        chat->setDocuments({std::make_shared<ChatDocument>(
            QStringLiteral("/docs/car manual.txt"),
            QList<ChatDocument::Embedding>{{"\nThe car has four doors.", {1.0, 0.0, 0.0}},
                                           {"\nThe engine is 2 litres.", {0.1, 0.9, 0.0}}})});
        ChatServiceCoordinator coordinator(
            chat, true,
            [&server](const QString &model, const AIService::Config &config) {
                return std::make_unique<OpenAI::ChatService>(QStringLiteral("sk-test"), model,
                                                             config, server.url());
            },
            environment);

        StdoutCapture capture;
        awaitTask(coordinator.send(QStringLiteral("How big is the engine?"),
                                   manager.shared().toolDefinitions({}), {}, Cancellation()));

        // Requests are expected in this order: request 0 is the first chat, request 1 embeds the
        // query, and request 2 is the follow-up that carries the tool message.
        QCOMPARE(server.requests().size(), 3);
        QCOMPARE(server.requests()[1].path, "/v1/embeddings");
        QCOMPARE(body(server.requests()[1])["input"].toString(), "engine size");
        const QString passage =
            QStringLiteral("File:/docs/car manual.txt\nContent:\nThe engine is 2 litres.");
        const QJsonArray wire = body(server.requests()[2])["messages"].toArray();
        QCOMPARE(wire.last()["role"].toString(), "tool");
        QCOMPARE(wire.last()["tool_call_id"].toString(), "call_1");
        QCOMPARE(wireText(wire.last()), passage);
        // Message 1 is the assistant reply that holds the tool call keyed "0". Its stored result
        // must match what went over the wire.
        const auto asking = chat->messages()[1];
        QCOMPARE(EngineFixture::call(*asking, "0")->result(), passage);
        QCOMPARE(chat->messages().last()->content(), "It has a 2 litre engine.");
    }
};

QTEST_GUILESS_MAIN(tst_KnowledgeEndToEnd)
#include "tst_KnowledgeEndToEnd.moc"
