/*
 * Tests ChatToolCall, whose writes notify an optional delegate. RecordingMessage serves as that
 * delegate and keeps every call it is told about, so each test writes a field and then counts the
 * reports. The file also checks rebuilding a call from PersistantChat::ToolCall, the delegate
 * pointer clearing once its object is destroyed, the debug text, the key order of ChatToolCallMap,
 * and ChatUsage JSON decoding and encoding.
 */
#include "support/TestMain.h"

#include "core/chat/ChatToolCall.h"
#include "core/chat/ChatToolCallMap.h"
#include "core/chat/PersistantChat.h"

#include <QJsonDocument>

namespace {
// Being a QObject lets the call see this object's destruction: delegateIsWeak expects delegate()
// to read null once a RecordingMessage goes out of scope.
class RecordingMessage final : public QObject, public ChatToolCallDelegate {
public:
    // Each report is kept as a pointer, but the tests compare only how many arrived.
    void toolCallDidChange(ChatToolCall *toolCall) override { reports.append(toolCall); }
    QList<ChatToolCall *> reports;
};
} // namespace

class tst_ChatToolCall : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void appendArguments_data() {
        QTest::addColumn<std::optional<QString>>("start");
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("expected");
        // Appending onto absent arguments starts from empty text, so "{\"a\":" followed by "1}"
        // gives {"a":1}. A single empty piece still turns absent arguments into an empty string.
        QTest::newRow("two pieces on absent")
            << std::optional<QString>() << QStringList{"{\"a\":", "1}"} << "{\"a\":1}";
        QTest::newRow("empty piece on absent") << std::optional<QString>() << QStringList{""} << "";
        QTest::newRow("onto existing text")
            << std::optional<QString>("{") << QStringList{"}"} << "{}";
    }

    void appendArguments() {
        QFETCH(std::optional<QString>, start);
        QFETCH(QStringList, pieces);
        QFETCH(QString, expected);
        RecordingMessage message;
        // Arguments are the id, the function name (absent here) and the starting argument text,
        // the same order that debugDescription uses with "X", "f", "{}".
        ChatToolCall call(QStringLiteral("c"), std::nullopt, start);
        call.setDelegate(&message);
        for (const QString &piece : pieces)
            call.appendArguments(piece);
        // Even the empty-piece row must leave the arguments present rather than absent.
        QVERIFY(call.functionArguments().has_value());
        QCOMPARE(*call.functionArguments(), expected);
        QCOMPARE(message.reports.size(), pieces.size()); // one report per append
    }

    void writesThatReportToTheMessage_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("reports");
        // Only writes to functionName, functionArguments, result and usage reach the delegate.
        // verboseOutput and isLoading change without any report.
        QTest::newRow("functionName") << "functionName" << 1;
        QTest::newRow("functionArguments") << "functionArguments" << 1;
        QTest::newRow("result") << "result" << 1;
        QTest::newRow("usage") << "usage" << 1;
        QTest::newRow("verboseOutput") << "verboseOutput" << 0;
        QTest::newRow("isLoading") << "isLoading" << 0;
    }

    void writesThatReportToTheMessage() {
        QFETCH(QString, field);
        QFETCH(int, reports);
        RecordingMessage message;
        ChatToolCall call(QStringLiteral("c"));
        call.setDelegate(&message);
        if (field == "functionName")
            call.setFunctionName(QStringLiteral("f"));
        else if (field == "functionArguments")
            call.setFunctionArguments(QStringLiteral("{}"));
        else if (field == "result")
            call.setResult(QStringLiteral("r"));
        else if (field == "usage")
            call.setUsage(ChatUsage{1, 2});
        else if (field == "verboseOutput")
            call.setVerboseOutput(QStringLiteral("working"));
        else if (field == "isLoading")
            call.setIsLoading(true);
        QCOMPARE(message.reports.size(), reports);
    }

    void delegateIsWeak() {
        ChatToolCall call(QStringLiteral("c"));
        {
            RecordingMessage message;
            call.setDelegate(&message);
            QVERIFY(call.delegate());
        }
        // Once the RecordingMessage is destroyed, the call no longer holds it. The write that
        // follows must finish without reporting to the destroyed object.
        QVERIFY(!call.delegate());
        call.setResult(QStringLiteral("no crash"));
    }

    void rebuiltCallIsNotLoading() {
        // Fields in order: id, function name, arguments, result, usage with 5 input and 6 output
        // tokens, and verbose output.
        const PersistantChat::ToolCall stored{
            QStringLiteral("id"),     QStringLiteral("fn"),        QStringLiteral("{}"),
            QStringLiteral("result"), PersistantChat::Usage{5, 6}, QStringLiteral("verbose")};
        // A call rebuilt from storage is never loading and has no delegate until setDelegate is
        // called.
        auto call = ChatToolCall::fromPersisted(stored);
        QVERIFY(!call->isLoading());
        QCOMPARE(call->id(), QStringLiteral("id"));
        QCOMPARE(call->functionName(), QStringLiteral("fn"));
        QCOMPARE(call->functionArguments(), QStringLiteral("{}"));
        QCOMPARE(call->result(), QStringLiteral("result"));
        QCOMPARE(call->usage(), ChatUsage({5, 6}));
        QCOMPARE(call->verboseOutput(), QStringLiteral("verbose"));
        QVERIFY(!call->delegate());
    }

    void debugDescription() {
        // With the name and arguments absent, each prints as empty text after its label.
        QCOMPARE(ChatToolCall(QStringLiteral("X")).debugDescription(),
                 QStringLiteral("toolCall X (function: , argumnets: )"));
        QCOMPARE(ChatToolCall(QStringLiteral("X"), QStringLiteral("f"), QStringLiteral("{}"))
                     .debugDescription(),
                 QStringLiteral("toolCall X (function: f, argumnets: {})"));
    }

    void keysWalkInNumericOrder() {
        ChatToolCallMap map;
        // Keys mix plain numbers, a leading-zero form of zero and a key that is not a number.
        // Every value is null because only the key order is under test.
        for (const char *key : {"10", "2", "1", "0", "11", "9", "x", "01"})
            map[QString::fromLatin1(key)] = nullptr;
        QStringList order;
        for (const auto &[key, call] : map)
            order.append(key);
        // Keys walk by numeric value rather than as text: "10" comes after "9", where text order
        // would place it right after "1". The two forms of zero come as "0" then "01", and the
        // non-number "x" comes last.
        QCOMPARE(order, QStringList({"0", "01", "1", "2", "9", "10", "11", "x"}));
    }

    void usageJson_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<std::optional<qint64>>("input");
        QTest::addColumn<std::optional<qint64>>("output");
        using C = std::optional<qint64>;
        // ChatUsage::fromJson reports failure as an empty optional instead of throwing. Missing or
        // null counts decode as absent, while text or fractional counts make the whole decode
        // fail.
        QTest::newRow("both") << QByteArray(R"({"inputTokens":3,"outputTokens":4})") << true << C(3)
                              << C(4);
        QTest::newRow("empty object") << QByteArray("{}") << true << C() << C();
        QTest::newRow("null count") << QByteArray(R"({"inputTokens":null})") << true << C() << C();
        QTest::newRow("text count") << QByteArray(R"({"inputTokens":"3"})") << false << C() << C();
        QTest::newRow("fractional count")
            << QByteArray(R"({"outputTokens":1.5})") << false << C() << C();
    }

    void usageJson() {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(std::optional<qint64>, input);
        QFETCH(std::optional<qint64>, output);
        const std::optional<ChatUsage> usage =
            ChatUsage::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(usage.has_value(), decodes);
        if (usage) {
            QCOMPARE(usage->inputTokens, input);
            QCOMPARE(usage->outputTokens, output);
        }
    }

    void usageWithOnlyOutputEncodesOneKey() {
        // Absent counts are left out when encoding, so {nullopt, 7} yields only the outputTokens
        // key. The brace order is input first, then output.
        const QJsonObject json = ChatUsage{std::nullopt, 7}.toJson();
        QCOMPARE(json.keys(), QStringList({"outputTokens"}));
        QCOMPARE(json.value("outputTokens").toInteger(), 7);
    }
};

QTEST_GUILESS_MAIN(tst_ChatToolCall)
#include "tst_ChatToolCall.moc"
