#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include "core/util/DecodingError.h"
#include "core/util/JsonFields.h"
#include "providers/openai/OpenAIChatResponseStreamSequence.h"

namespace {

using Sequence = OpenAI::ChatResponseStreamSequence;

QString describe(const std::optional<Sequence::Reduced> &r) {
    if (!r)
        return QStringLiteral("none");
    const auto text = [](const std::optional<QString> &v) {
        return v ? QStringLiteral("\"%1\"").arg(*v) : QStringLiteral("-");
    };
    const auto number = [](const std::optional<qint64> &v) {
        return v ? QString::number(*v) : QStringLiteral("-");
    };
    return QStringList{
        text(r->role),          text(r->messageContent),  text(r->toolCallId),
        text(r->toolCallName),  number(r->toolCallIndex), text(r->toolCallPartialJson),
        number(r->inputTokens), number(r->outputTokens)}
        .join(' ');
}

// What the record decoding of a whole JSON document makes of the value.
std::optional<Sequence::Reduced> byDocument(const QByteArray &value) {
    try {
        return Sequence::Chunk::fromJson(JsonFields::parseObject(value)).reduced();
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

} // namespace

// A data line is read in place when that is certain to give what the record decoding of the whole
// document gives; these values probe both sides of that line.
class tst_OpenAIStreamChunk : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void readsAsTheDocumentDecodingDoes_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("decodes");
        const auto row = [](const char *name, const QByteArray &value, bool decodes) {
            QTest::newRow(name) << value << decodes;
        };
        row("content", R"({"id":"x","choices":[{"index":0,"delta":{"content":"Hi"}}]})", true);
        row("role and null content",
            R"({"choices":[{"delta":{"role":"assistant","content":null},"logprobs":null}]})", true);
        row("escapes",
            "{\"choices\":[{\"delta\":{\"content\":"
            "\"a\\n\\\"b\\\"\\\\c\\/d\\t\\u00e9\\u20ac\"}}]}",
            true);
        row("surrogate pair escape", R"({"choices":[{"delta":{"content":"\ud83d\ude00!"}}]})",
            true);
        row("lone surrogate escape", R"({"choices":[{"delta":{"content":"\ud83d!"}}]})", true);
        row("raw UTF-8",
            "{\"choices\":[{\"delta\":{\"content\":\"Caf\xc3\xa9 \xf0\x9f\x98\x80\"}}]}", true);
        row("broken UTF-8", "{\"choices\":[{\"delta\":{\"content\":\"a\xff\"}}]}", false);
        row("raw control character", "{\"choices\":[{\"delta\":{\"content\":\"a\tb\"}}]}", true);
        row("tool call piece",
            R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"call_1","type":"function",)"
            "\"function\":{\"name\":\"read_file\",\"arguments\":\"{\\\"a\\\":\"}}]}}]}",
            true);
        row("second tool call is checked too",
            R"({"choices":[{"delta":{"tool_calls":[{"index":0},{"index":"one"}]}}]})", false);
        row("null tool calls and function", R"({"choices":[{"delta":{"tool_calls":null}}]})", true);
        row("null function", R"({"choices":[{"delta":{"tool_calls":[{"function":null}]}}]})", true);
        row("usage",
            R"({"choices":[],"usage":{"prompt_tokens":812,"completion_tokens":4096,)"
            R"("total_tokens":4908}})",
            true);
        row("null usage", R"({"choices":[],"usage":null})", true);
        row("count written as a whole float", R"({"choices":[],"usage":{"prompt_tokens":8.0}})",
            true);
        row("count with a fraction", R"({"choices":[],"usage":{"prompt_tokens":8.5}})", false);
        row("count with an exponent", R"({"choices":[],"usage":{"prompt_tokens":1e2}})", true);
        row("count as text", R"({"choices":[],"usage":{"prompt_tokens":"8"}})", false);
        row("negative index", R"({"choices":[{"delta":{"tool_calls":[{"index":-1}]}}]})", true);
        row("large index",
            R"({"choices":[{"delta":{"tool_calls":[{"index":123456789012345678}]}}]})", true);
        row("unknown members of every kind",
            R"({"a":[1,-2.5,true,false,null,{"b":[[]]}],"choices":[{"x":{},"delta":{"y":"z"}}]})",
            true);
        row("content of the wrong type", R"({"choices":[{"delta":{"content":5}}]})", false);
        row("no choices", R"({"id":"x"})", false);
        row("null choices", R"({"choices":null})", false);
        row("choice without delta", R"({"choices":[{"index":0}]})", false);
        row("null delta", R"({"choices":[{"delta":null}]})", false);
        row("repeated key", R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", true);
        row("camel-case key", R"({"choices":[{"delta":{"toolCalls":[{"index":2}]}}]})", true);
        row("key with an empty word", R"({"choices":[{"delta":{"tool__calls":[{"index":2}]}}]})",
            true);
        row("capitalised key", R"({"choices":[{"delta":{"Content":"a"}}]})", true);
        row("whitespace", " {\n\t\"choices\" : [ { \"delta\" : { \"content\" : \"a\" } } ] } ",
            true);
        row("text after the object", R"({"choices":[]} x)", false);
        row("trailing comma", R"({"choices":[],})", false);
        row("top-level array", R"([{"choices":[]}])", false);
        row("not JSON", "<html>", false);
    }

    void readsAsTheDocumentDecodingDoes() {
        QFETCH(QByteArray, value);
        QFETCH(bool, decodes);
        const std::optional<Sequence::Reduced> expected = byDocument(value);
        QCOMPARE(expected.has_value(), decodes);
        StdoutCapture capture;
        const std::optional<Sequence::Reduced> read = Sequence::parseLine("data: " + value);
        QCOMPARE(describe(read), describe(expected));
        // A value that does not decode is reported on one line.
        QCOMPARE(capture.lines().size(), decodes ? 0 : 1);
    }

    // Only a "data" field carries a chunk; leading colons are skipped and the value is trimmed.
    void dataLines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("chunk");
        const QByteArray value = R"({"choices":[{"delta":{"content":"a"}}]})";
        QTest::newRow("data") << "data: " + value << true;
        QTest::newRow("no space") << "data:" + value << true;
        QTest::newRow("leading colon") << ":data:" + value << true;
        QTest::newRow("padded value") << "data:  " + value + " \t" << true;
        QTest::newRow("other field") << "event: " + value << false;
        QTest::newRow("field with a space") << "data : " + value << false;
        QTest::newRow("nothing after the colon") << QByteArray("data:") << false;
        QTest::newRow("no colon") << QByteArray("data") << false;
        QTest::newRow("done") << QByteArray("data: [DONE]") << false;
    }

    void dataLines() {
        QFETCH(QByteArray, line);
        QFETCH(bool, chunk);
        QCOMPARE(Sequence::parseLine(line).has_value(), chunk);
    }
};

QTEST_GUILESS_MAIN(tst_OpenAIStreamChunk)
#include "tst_OpenAIStreamChunk.moc"
