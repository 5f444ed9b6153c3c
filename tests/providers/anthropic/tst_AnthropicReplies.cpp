#include "support/TestMain.h"

#include "core/util/DecodingError.h"
#include "providers/anthropic/AnthropicChatResponse.h"
#include "providers/anthropic/AnthropicErrorMessage.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using Anthropic::ChatResponse;
using Anthropic::ErrorMessage;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

QByteArray fixture(const QString &name) {
    QFile file(QStringLiteral(TAVRIN_TEST_DATA "/anthropic/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

AIService::ChatResponse reply(const QByteArray &bytes) {
    return ChatResponse::decode(bytes).makeResponseChunk();
}

} // namespace

// Whole messages replies and the error body.
class tst_AnthropicReplies : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Text blocks joined with two line feeds (a block without text adds nothing); tool-use
    // blocks with an id and a name become calls carrying their input as pretty JSON.
    void textAndToolUse() {
        const QByteArray bytes = fixture("whole_text_and_tool.json");
        QVERIFY(!bytes.isEmpty());
        const AIService::ChatResponse response = reply(bytes);
        QVERIFY(response.message);
        QCOMPARE(response.message->role, AIService::Role::assistant);
        QCOMPARE(response.message->content, QStringLiteral("I'll look that up.\n\nOne moment."));
        QCOMPARE(response.inputTokens, 2095);
        QCOMPARE(response.outputTokens, 503);
        QVERIFY(!response.error);
        const QList<AIService::ToolCall> calls = response.message->toolCalls.value();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].id, QStringLiteral("toolu_01A09q90qw90lq917835lq9"));
        QCOMPARE(calls[0].function.name, QStringLiteral("get_weather"));
        QVERIFY(!calls[0].type);
        const QString arguments = calls[0].function.arguments.value();
        QVERIFY2(arguments.contains(QLatin1Char('\n')), "pretty-printed");
        QCOMPARE(QJsonDocument::fromJson(arguments.toUtf8()).object(),
                 (QJsonObject{{"location", "San Francisco, CA"}, {"days", 3}, {"metric", true}}));
        // A block without "input" gives a call without arguments.
        QCOMPARE(calls[1].function.name, QStringLiteral("now"));
        QVERIFY(!calls[1].function.arguments);
    }

    void shapes_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QString>>("content");
        QTest::addColumn<int>("role");
        QTest::addColumn<std::optional<qint64>>("input");
        QTest::addColumn<std::optional<qint64>>("output");
        const auto none = std::optional<qint64>();
        QTest::newRow("empty content")
            << QByteArray(R"({"content": []})") << std::optional<QString>("")
            << int(AIService::Role::assistant) << none << none;
        QTest::newRow("no content")
            << QByteArray(R"({"role": "user", "usage": {"output_tokens": 5}})")
            << std::optional<QString>() << int(AIService::Role::user) << none
            << std::optional<qint64>(5);
        QTest::newRow("nulls") << QByteArray(R"({"role": null, "content": null, "usage": null})")
                               << std::optional<QString>() << int(AIService::Role::assistant)
                               << none << none;
    }

    void shapes() {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QString>, content);
        QFETCH(int, role);
        QFETCH(std::optional<qint64>, input);
        QFETCH(std::optional<qint64>, output);
        const AIService::ChatResponse response = reply(body);
        QCOMPARE(response.message->content, content);
        QCOMPARE(int(response.message->role), role);
        QVERIFY(response.message->toolCalls && response.message->toolCalls->isEmpty());
        QCOMPARE(response.inputTokens, input);
        QCOMPARE(response.outputTokens, output);
    }

    void undecodable_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("html") << QByteArray("<html>502 Bad Gateway</html>");
        QTest::newRow("unknown role") << QByteArray(R"({"role": "robot", "content": []})");
        QTest::newRow("unknown block") << QByteArray(R"({"content": [{"type": "image"}]})");
        QTest::newRow("wrong type") << QByteArray(R"({"content": "text"})");
        // An error body is no reply: the exchange then throws it as the error it is.
        QTest::newRow("error body") << QByteArray(
            R"({"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}})");
    }

    void undecodable() {
        QFETCH(QByteArray, body);
        QVERIFY_THROWS_EXCEPTION(DecodingError, ChatResponse::decode(body));
    }

    void errorText_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("full")
            << QByteArray(
                   R"({"type": "error", "error": {"type": "invalid_request_error", "message": "max_tokens: Field required"}})")
            << "type: invalid_request_error\n\nmax_tokens: Field required";
        QTest::newRow("empty object") << QByteArray("{}") << "type: Uknown\n\nUknown Error :/";
        QTest::newRow("message only") << QByteArray(R"({"error": {"message": "Overloaded"}})")
                                      << "type: Uknown\n\nOverloaded";
        QTest::newRow("type only") << QByteArray(R"({"error": {"type": "api_error"}})")
                                   << "type: api_error\n\nUknown Error :/";
    }

    void errorText() {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        const ErrorMessage error = ErrorMessage::decode(body);
        QCOMPARE(error.errorText(), text);
        QCOMPARE(AIServiceError::displayText(error), text);
    }

    void errorBodyMustBeObject() {
        QVERIFY_THROWS_EXCEPTION(DecodingError, ErrorMessage::decode("[1]"));
        QVERIFY_THROWS_EXCEPTION(DecodingError, ErrorMessage::decode("not json"));
    }
};

QTEST_GUILESS_MAIN(tst_AnthropicReplies)
#include "tst_AnthropicReplies.moc"
