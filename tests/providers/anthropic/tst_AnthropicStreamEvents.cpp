#include "support/TestMain.h"

#include "core/service/SseLineReader.h"
#include "core/util/DecodingError.h"
#include "providers/anthropic/AnthropicChatResponseStreamSequence.h"
#include "providers/anthropic/AnthropicErrorMessage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

using Stream = Anthropic::ChatResponseStreamSequence;

namespace {

QByteArray fixture(const QString &name) {
    QFile file(QStringLiteral(TAVRIN_TEST_DATA "/anthropic/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Read {
    QJsonArray chunks; // the neutral chunks in their JSON form
    QString error;     // the errorText of a thrown error body
    bool undecodable = false;
    bool sawEvent = false; // else the exchange fails with what came back instead
};

// Feeds a body in pieces of `pieceSize` bytes, as the network hands it over.
Read readBody(const QByteArray &body, int pieceSize = 1 << 20) {
    Read result;
    SseLineReader lines;
    Stream::Reader reader;
    const auto take = [&](const QByteArray &line) {
        if (const auto record = reader.readLine(line))
            result.chunks.append(Anthropic::AIServiceResponeSequence::chunk(*record).toJson());
    };
    try {
        for (qsizetype at = 0; at < body.size(); at += pieceSize) {
            lines.append(body.mid(at, pieceSize));
            while (const auto line = lines.nextLine())
                take(*line);
        }
        if (const auto last = lines.finish())
            take(*last);
        reader.finish();
        result.sawEvent = reader.sawEvent();
    } catch (const Anthropic::ErrorMessage &error) {
        result.error = error.errorText();
    } catch (const DecodingError &) {
        result.undecodable = true;
    }
    return result;
}

QJsonObject toolPiece(const QJsonObject &fields) {
    return {{"toolCall", fields}};
}

} // namespace

// Reading a streamed messages reply into neutral chunks.
class tst_AnthropicStreamEvents : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void recordedStream_data() {
        QTest::addColumn<int>("pieceSize");
        QTest::newRow("whole") << (1 << 20);
        QTest::newRow("byte by byte") << 1;
        QTest::newRow("CR LF, 7 bytes") << -7;
    }

    // Role and counts, text pieces, a tool call opened with id and name at its block's index,
    // argument pieces at that index, final counts; stops and pings give nothing.
    void recordedStream() {
        QFETCH(int, pieceSize);
        QByteArray body = fixture("stream_text_and_tool.sse");
        QVERIFY(!body.isEmpty());
        if (pieceSize < 0) {
            body.replace("\n", "\r\n");
            pieceSize = -pieceSize;
        }
        const Read read = readBody(body, pieceSize);
        QVERIFY(read.error.isEmpty());
        const QJsonArray expected{
            QJsonObject{{"role", "assistant"}, {"inputTokens", 472}, {"outputTokens", 2}},
            QJsonObject{{"messageContent", ""}},
            QJsonObject{{"messageContent", "Okay, let me"}},
            QJsonObject{{"messageContent", " check: the weather."}},
            toolPiece(
                {{"id", "toolu_01T1x1fJ34qAmk2tNTrN7Up6"}, {"index", 1}, {"name", "get_weather"}}),
            toolPiece({{"index", 1}, {"partialArguments", ""}}),
            toolPiece({{"index", 1}, {"partialArguments", "{\"location\":"}}),
            toolPiece({{"index", 1}, {"partialArguments", " \"San Francisco, CA\"}"}}),
            QJsonObject{{"outputTokens", 89}}};
        QCOMPARE(read.chunks, expected);
    }

    void eventLine_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("type"); // -1: none
        QTest::newRow("plain") << "event: message_start" << int(Stream::EventType::messageStart);
        QTest::newRow("no space") << "event:content_block_delta"
                                  << int(Stream::EventType::contentBlockDelta);
        QTest::newRow("trailing space")
            << "event: message_stop \r" << int(Stream::EventType::messageStop);
        QTest::newRow("error") << "event: error" << int(Stream::EventType::error);
        QTest::newRow("field case") << "Event: message_start" << -1;
        QTest::newRow("leading space") << " event: message_start" << -1;
        QTest::newRow("ping") << "event: ping" << -1;
        QTest::newRow("no name") << "event:" << -1;
        QTest::newRow("data line") << "data: message_start" << -1;
        QTest::newRow("empty first piece dropped")
            << ":event: message_delta" << int(Stream::EventType::messageDelta);
    }

    void eventLine() {
        QFETCH(QString, line);
        QFETCH(int, type);
        const auto parsed = Stream::parseEventLine(line);
        QCOMPARE(parsed ? int(*parsed) : -1, type);
    }

    void edgeCases_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QJsonArray>("chunks");
        QTest::addColumn<QString>("error");
        const QByteArray start =
            "event: message_start\ndata: {\"message\":{\"id\":\"m\",\"type\":\"message\","
            "\"role\":\"assistant\",\"usage\":{\"input_tokens\":3}}}\n\n";
        const QJsonObject started{{"role", "assistant"}, {"inputTokens", 3}};
        QTest::newRow("data without event")
            << QByteArray("data: {\"message\":{}}\n") + start << QJsonArray{started} << "";
        QTest::newRow("message_start without usage")
            << QByteArray("event: message_start\ndata: {\"message\":{\"id\":\"m\",\"type\":\"t\","
                          "\"role\":\"assistant\"}}\n\n")
            << QJsonArray() << "";
        QTest::newRow("failed data line, then one of the same event")
            << QByteArray("event: content_block_delta\ndata: {\"index\":0}\ndata: "
                          "{\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"hi\"}}\n")
            << QJsonArray{QJsonObject{{"messageContent", "hi"}}} << "";
        QTest::newRow("unknown delta kind")
            << QByteArray("event: content_block_delta\ndata: {\"index\":0,\"delta\":{\"type\":"
                          "\"thinking_delta\",\"thinking\":\"x\"}}\n")
            << QJsonArray() << "";
        QTest::newRow("tool start without name, delta without json")
            << QByteArray("event: content_block_start\ndata: {\"index\":2,\"content_block\":"
                          "{\"type\":\"tool_use\",\"id\":\"t\"}}\nevent: content_block_delta\n"
                          "data: {\"index\":2,\"delta\":{\"type\":\"input_json_delta\"}}\n")
            << QJsonArray{QJsonObject(), QJsonObject()} << "";
        QTest::newRow("error body instead of events")
            << QByteArray(
                   R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})")
            << QJsonArray() << "type: authentication_error\n\ninvalid x-api-key";
        QTest::newRow("error body over lines")
            << QByteArray("{\"type\":\"error\",\n\"error\":{\"type\":\"overloaded_error\",\n"
                          "\"message\":\"Overloaded\"}}\n")
            << QJsonArray() << "type: overloaded_error\n\nOverloaded";
        QTest::newRow("error body after chunks") << start + R"({"error":{"message":"late"}})"
                                                 << QJsonArray{started} << "type: Uknown\n\nlate";
        QTest::newRow("any object left is an error body")
            << QByteArray("{\"unexpected\": 1}") << QJsonArray()
            << "type: Uknown\n\nUknown Error :/";
        QTest::newRow("LINE: prefix") << QByteArray("garbage LINE:{\"error\":{\"type\":\"x\"}}")
                                      << QJsonArray() << "type: x\n\nUknown Error :/";
        QTest::newRow("LINE: suffix") << QByteArray("{\"error\":{\"type\":\"y\"}}LINE:")
                                      << QJsonArray() << "type: y\n\nUknown Error :/";
        QTest::newRow("keep-alive and stops only")
            << QByteArray("event: ping\ndata: {\"type\": \"ping\"}\n\nevent: message_stop\n"
                          "data: {\"type\":\"message_stop\"}\n\n")
            << QJsonArray() << "";
    }

    void edgeCases() {
        QFETCH(QByteArray, body);
        QFETCH(QJsonArray, chunks);
        QFETCH(QString, error);
        const Read read = readBody(body);
        QCOMPARE(read.chunks, chunks);
        QCOMPARE(read.error, error);
        QVERIFY(!read.undecodable);
    }

    // A body with no event and no error body (a proxy's page, or nothing at all) is no empty
    // reply: the exchange fails with what came back (tst_ProviderNoReply).
    void notAnEventStream() {
        const Read page = readBody("<html>\n<body>Bad Gateway</body>\n</html>\n");
        QVERIFY(!page.sawEvent && page.error.isEmpty() && page.chunks.isEmpty());
        const Read empty = readBody("\n\n");
        QVERIFY(!empty.sawEvent && empty.error.isEmpty() && empty.chunks.isEmpty());
        QVERIFY(readBody("event: message_stop\ndata: {}\n\n").sawEvent);
    }

    // A failure inside the stream arrives as an "error" event and ends the stream with it.
    void errorEventThrows() {
        const QByteArray body =
            fixture("stream_text_and_tool.sse").left(400) +
            "\n\nevent: error\ndata: {\"type\": \"error\", \"error\": {\"type\": "
            "\"overloaded_error\", \"message\": \"Overloaded\"}}\n\n";
        const Read read = readBody(body, 3);
        QCOMPARE(read.error, QStringLiteral("type: overloaded_error\n\nOverloaded"));
        QVERIFY(!read.chunks.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_AnthropicStreamEvents)
#include "tst_AnthropicStreamEvents.moc"
