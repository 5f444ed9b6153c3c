/*
 * Checks that OpenAI::ChatResponseStreamSequence::parseLine, given a "data:" line, yields the same
 * reduced chunk as parsing the whole value with JsonFields::parseObject and decoding it with
 * Sequence::Chunk::fromJson. Both results are turned into text by describe and compared as
 * strings, with "none" standing for no chunk. A table of chosen values, twenty thousand random
 * mutations of three seed values and a table of line shapes drive parseLine. Standard output is
 * captured so that the number of reports printed for refused values can be counted.
 */
#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include "core/util/DecodingError.h"
#include "core/util/JsonFields.h"
#include "providers/openai/OpenAIChatResponseStreamSequence.h"

#include <QRandomGenerator>

namespace {

using Sequence = OpenAI::ChatResponseStreamSequence;

// Lists the eight reduced fields in a fixed order, text in quotes and absent fields as "-", so
// that any differing field makes the strings differ and shows up in the failure message; a chunk
// with only content "Hi" gives - "Hi" - - - - - -.
QString describe(const std::optional<Sequence::Reduced> &r) {
    // An absent result prints as the bare word "none", which no present result can equal because a
    // present result always has eight space-separated fields.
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
    // Only DecodingError becomes "no chunk"; any other exception escapes and fails the test, so
    // the reference never hides an unexpected error.
    try {
        // The value must first parse as a JSON object, then decode as a Chunk; a failure at either
        // step counts as a refusal.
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

    // Each row gives a value and whether the document decoding accepts it. The test checks that
    // flag against the decoding itself, then checks parseLine against both.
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
        // A high surrogate with no low half still decodes, so parseLine must accept it and give
        // the same text.
        row("lone surrogate escape", R"({"choices":[{"delta":{"content":"\ud83d!"}}]})", true);
        row("raw UTF-8",
            "{\"choices\":[{\"delta\":{\"content\":\"Caf\xc3\xa9 \xf0\x9f\x98\x80\"}}]}", true);
        // A byte-order mark inside a string is a character like any other.
        row("leading byte-order mark in text, raw",
            "{\"choices\":[{\"delta\":{\"content\":\"\xef\xbb\xbf\xef\xbb\xbfHi\"}}]}", true);
        row("leading byte-order mark in text, escaped",
            R"({"choices":[{"delta":{"content":"\ufeffHi\n"}}]})", true);
        row("leading byte-order mark in arguments",
            "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":"
            "{\"arguments\":\"\xef\xbb\xbf{}\"}}]}}]}",
            true);
        // The byte 0xff never occurs in UTF-8, so the document decoding refuses this value and
        // parseLine must refuse it too.
        row("broken UTF-8", "{\"choices\":[{\"delta\":{\"content\":\"a\xff\"}}]}", false);
        // The raw tab byte inside the string is accepted by the document decoding, so parseLine
        // must not refuse it.
        row("raw control character", "{\"choices\":[{\"delta\":{\"content\":\"a\tb\"}}]}", true);
        row("tool call piece",
            R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"call_1","type":"function",)"
            "\"function\":{\"name\":\"read_file\",\"arguments\":\"{\\\"a\\\":\"}}]}}]}",
            true);
        // Only the second tool call has an index of the wrong type, so a reader that checked just
        // the first element would disagree here.
        row("second tool call is checked too",
            R"({"choices":[{"delta":{"tool_calls":[{"index":0},{"index":"one"}]}}]})", false);
        row("null tool calls and function", R"({"choices":[{"delta":{"tool_calls":null}}]})", true);
        row("null function", R"({"choices":[{"delta":{"tool_calls":[{"function":null}]}}]})", true);
        row("usage",
            R"({"choices":[],"usage":{"prompt_tokens":812,"completion_tokens":4096,)"
            R"("total_tokens":4908}})",
            true);
        row("null usage", R"({"choices":[],"usage":null})", true);
        // 8.0 is accepted as a count, while 8.5 and the string "8" are refused; 1e2 is also
        // accepted.
        row("count written as a whole float", R"({"choices":[],"usage":{"prompt_tokens":8.0}})",
            true);
        row("count with a fraction", R"({"choices":[],"usage":{"prompt_tokens":8.5}})", false);
        row("count with an exponent", R"({"choices":[],"usage":{"prompt_tokens":1e2}})", true);
        row("count as text", R"({"choices":[],"usage":{"prompt_tokens":"8"}})", false);
        // A negative index and one beyond 32 bits both decode, so parseLine must not narrow or
        // reject them.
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
        // Both readers must keep the same one of the two "content" values; describe shows which
        // one was kept.
        row("repeated key", R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", true);
        row("camel-case key", R"({"choices":[{"delta":{"toolCalls":[{"index":2}]}}]})", true);
        row("key with an empty word", R"({"choices":[{"delta":{"tool__calls":[{"index":2}]}}]})",
            true);
        row("capitalised key", R"({"choices":[{"delta":{"Content":"a"}}]})", true);
        row("whitespace", " {\n\t\"choices\" : [ { \"delta\" : { \"content\" : \"a\" } } ] } ",
            true);
        // The key conversion of the document decoding lowercases every word of a snake_case key
        // with Unicode rules, so a key that differs from a known one only in non-ASCII letters
        // can mean that key there: KELVIN SIGN lowercases to "k".
        row("Kelvin sign in a key, raw",
            "{\"choices\":[],\"usage\":{\"prompt_to\xe2\x84\xaa"
            "ens\":1}}",
            true);
        row("Kelvin sign in a key, escaped", R"({"choices":[],"usage":{"prompt_to\u212Aens":1}})",
            true);
        row("dotted capital I in a key",
            "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"\xc4\xb0ndex\":1}]}}]}", true);
        // Both spellings of prompt_tokens appear with different counts, so describe shows which
        // one each reader keeps.
        row("non-ASCII key beside the known one",
            "{\"choices\":[],\"usage\":{\"prompt_tokens\":1,\"prompt_to\xe2\x84\xaa"
            "ens\":2}}",
            true);
        row("escaped plain key", R"({"choices":[{"delta":{"con\u0074ent":"a"}}]})", true);
        row("escaped slash in a key", R"({"choices":[{"delta":{"content\/":"a"}}]})", true);
        // Repeated members, and snake and camel spellings of one key, leave a choice of value; the
        // expected result is whatever the document decoding picks.
        row("repeated choices", R"({"choices":[],"choices":[{"delta":{"content":"a"}}]})", true);
        row("repeated usage", R"({"choices":[],"usage":{"prompt_tokens":1},"usage":null})", true);
        row("repeated count", R"({"choices":[],"usage":{"prompt_tokens":1,"prompt_tokens":2}})",
            true);
        row("snake and camel spelling of one key",
            R"({"choices":[],"usage":{"prompt_tokens":1,"promptTokens":2}})", true);
        row("leading and trailing underscores",
            R"({"choices":[],"usage":{"_prompt_tokens":1,"prompt_tokens_":2}})", true);
        row("escapes in text", R"({"choices":[{"delta":{"content":"\u0000\u001f\u007f\uFFFF"}}]})",
            true);
        row("upper-case hex escape", R"({"choices":[{"delta":{"content":"\u00C9\uD83D\uDE00"}}]})",
            true);
        row("unknown escape", R"({"choices":[{"delta":{"content":"\x41"}}]})", true);
        row("short unicode escape", R"({"choices":[{"delta":{"content":"\u12"}}]})", false);
        // Forty nested arrays inside an unknown member must be skipped, not refused.
        row("deep nesting in an unknown member",
            "{\"x\":" + QByteArray(40, '[') + QByteArray(40, ']') + ",\"choices\":[]}", true);
        row("nested choices", R"({"choices":[[{"delta":{}}]]})", false);
        row("delta as an array", R"({"choices":[{"delta":[]}]})", false);
        row("whitespace of every kind", "\r\n\t {\"choices\"\t:\r[]\n,\"usage\" :{ }}\r\n", true);
        // Form feed is not JSON whitespace, so a form feed between members makes the document
        // invalid.
        row("form feed is no whitespace", "{\"choices\":[]\f}", false);
        row("negative zero", R"({"choices":[],"usage":{"prompt_tokens":-0}})", true);
        row("leading zero", R"({"choices":[],"usage":{"prompt_tokens":012}})", false);
        row("fifteen digits", R"({"choices":[],"usage":{"prompt_tokens":999999999999999}})", true);
        // Twenty nines exceed the largest qint64, 9223372036854775807 (nineteen digits), so this
        // count is refused, while fifteen digits fit.
        row("twenty digits", R"({"choices":[],"usage":{"prompt_tokens":99999999999999999999}})",
            false);
        row("count with a capital exponent", R"({"choices":[],"usage":{"prompt_tokens":2E1}})",
            true);
        // 1e999 overflows a double, and the value is refused even though the member is unknown.
        row("huge exponent elsewhere", R"({"x":1e999,"choices":[]})", false);
        row("plus sign", R"({"choices":[],"usage":{"prompt_tokens":+1}})", false);
        row("count as true", R"({"choices":[],"usage":{"prompt_tokens":true}})", false);
        row("text after the object", R"({"choices":[]} x)", false);
        row("trailing comma", R"({"choices":[],})", false);
        row("top-level array", R"([{"choices":[]}])", false);
        row("not JSON", "<html>", false);
    }

    void readsAsTheDocumentDecodingDoes() {
        QFETCH(QByteArray, value);
        QFETCH(bool, decodes);
        const std::optional<Sequence::Reduced> expected = byDocument(value);
        // The row's flag is checked against the document decoding first, so a wrong row fails here
        // before parseLine is compared.
        QCOMPARE(expected.has_value(), decodes);
        // The capture starts after byDocument, so only what parseLine prints is counted.
        StdoutCapture capture;
        // The "data: " prefix makes the value a stream data line.
        const std::optional<Sequence::Reduced> read = Sequence::parseLine("data: " + value);
        QCOMPARE(describe(read), describe(expected));
        // A value that does not decode is reported on one line.
        QCOMPARE(capture.lines().size(), decodes ? 0 : 1);
    }

    // Values the table does not think of: the table's values changed at random, byte by byte
    // and piece by piece, from a fixed seed. Each one must read as the document decoding reads
    // it, whichever path takes it.
    void randomChangesReadAsTheDocumentDecodingDoes() {
        // Three seed values, covering content, a partial tool call and usage counts.
        const QList<QByteArray> seeds{
            R"({"id":"x","choices":[{"index":0,"delta":{"role":"assistant","content":"Hi\n"}}]})",
            R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"c","type":"function",)"
            "\"function\":{\"name\":\"f\",\"arguments\":\"{\\\"a\\\":\"}}]}}]}",
            R"({"choices":[],"usage":{"prompt_tokens":812,"completion_tokens":4,"total_tokens":9}})",
        };
        // Pieces that sit near the scanner's edges: escapes, case, underscores, numbers, UTF-8.
        const QList<QByteArray> pieces{"\\u212A",
                                       "\xe2\x84\xaa",
                                       "\xc4\xb0",
                                       "\xc5\xbf",
                                       "\\u0041",
                                       "\\u00e9",
                                       "\\ud83d",
                                       "\\udc00",
                                       "\\\"",
                                       "\\/",
                                       "_",
                                       "__",
                                       "K",
                                       "T",
                                       "\"",
                                       ":",
                                       ",",
                                       "{",
                                       "}",
                                       "[",
                                       "]",
                                       "null",
                                       "true",
                                       "-0",
                                       "1e2",
                                       "1.5",
                                       "9999999999999999",
                                       " ",
                                       "\t",
                                       "\n",
                                       "\xff",
                                       "\"usage\":",
                                       "\"prompt_tokens\":",
                                       "\"content\":",
                                       "\"choices\":[]"};
        // The fixed seed makes the same twenty thousand values on every run, so a failure can be
        // reproduced.
        QRandomGenerator random(20261214);
        int fastReads = 0;
        // Swallows the reports printed for refused values; nothing here counts them.
        StdoutCapture quiet;
        for (int round = 0; round < 20000; ++round) {
            // Each round starts from a random seed value and applies one to three changes.
            QByteArray value = seeds[random.bounded(int(seeds.size()))];
            const int changes = 1 + random.bounded(3);
            // An empty value has no position to change, so the changes stop there.
            for (int c = 0; c < changes && !value.isEmpty(); ++c) {
                const int at = random.bounded(int(value.size()));
                // One time in three the piece is an arbitrary byte, otherwise one of the listed
                // pieces.
                const QByteArray piece = random.bounded(3) == 0
                                             ? QByteArray(1, char(random.bounded(256)))
                                             : pieces[random.bounded(int(pieces.size()))];
                // Insert the piece, remove one to four bytes, or overwrite one byte with the
                // piece.
                switch (random.bounded(3)) {
                case 0:
                    value.insert(at, piece);
                    break;
                case 1:
                    // QByteArray::remove cuts the array at the position when the length runs past
                    // the end, so removing near the end needs no bound.
                    value.remove(at, 1 + random.bounded(4));
                    break;
                default:
                    value.replace(at, 1, piece);
                    break;
                }
            }
            const std::optional<Sequence::Reduced> expected = byDocument(value);
            std::optional<Sequence::Reduced> read;
            // If parseLine throws, read stays empty and must then match an empty result from the
            // document decoding.
            try {
                read = Sequence::parseLine("data: " + value);
            } catch (...) {
                // An error body is thrown only where the document decoding read no chunk.
            }
            // Counts rounds where both readers gave a chunk, for the check after the loop.
            if (read && expected)
                ++fastReads;
            // The value is percent-encoded, except for JSON punctuation, underscores and spaces,
            // so that raw control and non-ASCII bytes print readably in the message.
            QVERIFY2(describe(read) == describe(expected),
                     qPrintable(QStringLiteral("%1: read %2, document %3")
                                    .arg(QString::fromLatin1(value.toPercentEncoding("{}[]\":,_ ")),
                                         describe(read), describe(expected))));
        }
        // The changes leave many values whole: the loop exercises the reading, not only refusals.
        QVERIFY(fastReads > 1000);
    }

    // Only a "data" field carries a chunk; leading colons are skipped and the value is trimmed.
    void dataLines_data() {
        // Each row gives a line and whether parseLine must yield a chunk from it.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("chunk");
        const QByteArray value = R"({"choices":[{"delta":{"content":"a"}}]})";
        QTest::newRow("data") << "data: " + value << true;
        QTest::newRow("no space") << "data:" + value << true;
        // A colon before the field name is skipped, so ":data:" still reads as a data field.
        QTest::newRow("leading colon") << ":data:" + value << true;
        QTest::newRow("padded value") << "data:  " + value + " \t" << true;
        QTest::newRow("other field") << "event: " + value << false;
        // A space before the colon makes the field name "data " rather than "data", so no chunk
        // results.
        QTest::newRow("field with a space") << "data : " + value << false;
        QTest::newRow("nothing after the colon") << QByteArray("data:") << false;
        QTest::newRow("no colon") << QByteArray("data") << false;
        // The end marker [DONE] yields no chunk.
        QTest::newRow("done") << QByteArray("data: [DONE]") << false;
    }

    void dataLines() {
        QFETCH(QByteArray, line);
        QFETCH(bool, chunk);
        // Only whether a chunk came back is checked; its content is compared in the tests above.
        QCOMPARE(Sequence::parseLine(line).has_value(), chunk);
    }
};

QTEST_GUILESS_MAIN(tst_OpenAIStreamChunk)
#include "tst_OpenAIStreamChunk.moc"
