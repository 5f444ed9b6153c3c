/*
 * Tests that the AIService records (Role, Message with attachments, Tool and its schema parts,
 * ToolCall, NewChatResponseChunk, ErrorMessage) encode to JSON objects with exactly the expected
 * keys, decode back to equal values, and throw DecodingError on malformed input. Optional fields
 * that are absent are left out when encoding. They decode as empty, while required fields, wrong
 * JSON kinds and unknown enum spellings make decoding throw. The parse and keys helpers let each
 * check compare fixtures and key sets without depending on storage order. Each data function feeds
 * its rows to the slot of the same name.
 */
#include "support/TestMain.h"

#include "core/service/AIService.h"
#include "core/util/DecodingError.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace AIService;

namespace {

// Fixtures are part of the test, so a malformed one stops the whole run with qFatal instead of
// failing one check. A valid document that is not an object gives an empty object.
QJsonObject parse(const QByteArray &json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture: %s", qPrintable(error.errorString()));
    return document.object();
}

// Sorting makes the result comparable with literal key lists written in alphabetical order,
// whatever order the object reports them in.
QStringList keys(const QJsonObject &object) {
    QStringList result = object.keys();
    result.sort();
    return result;
}

// Property names mix snake_case and camelCase. The "unit" enum holds a string, an int, a bool and
// a double, and "names" carries an items map. The round trip can then show that names and value
// kinds come back unchanged. The third and fourth constructor arguments end up under the "enum"
// and "items" keys.
Tool readFileTool() {
    ToolFunctionProperty fileName{QStringLiteral("string"), QStringLiteral("The file to read"),
                                  std::nullopt, std::nullopt};
    ToolFunctionProperty query{QStringLiteral("string"), QStringLiteral("What to look for"),
                               std::nullopt, std::nullopt};
    ToolFunctionProperty unit{
        QStringLiteral("string"), QStringLiteral("Unit"),
        QList<AnyValue>{AnyValue("c"), AnyValue(2), AnyValue(true), AnyValue(0.5)}, std::nullopt};
    ToolFunctionProperty names{
        QStringLiteral("array"), QStringLiteral("Names"), std::nullopt,
        QMap<QString, QString>{{QStringLiteral("type"), QStringLiteral("string")}}};
    // Only file_name and vectorQuery are required, and this order is what the "required" array
    // must show.
    ToolFunctionParameters parameters{
        QStringLiteral("object"),
        QMap<QString, ToolFunctionProperty>{{QStringLiteral("file_name"), fileName},
                                            {QStringLiteral("vectorQuery"), query},
                                            {QStringLiteral("unit"), unit},
                                            {QStringLiteral("names"), names}},
        {QStringLiteral("file_name"), QStringLiteral("vectorQuery")}};
    return Tool{
        QStringLiteral("function"),
        ToolFunction{QStringLiteral("read_file"), QStringLiteral("Reads a file"), parameters}};
}

} // namespace

// The neutral records keep their exact JSON keys both ways; map keys pass unchanged.
class tst_AIServiceRecords : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Only the exact lower-case spellings are valid; case, surrounding whitespace and the empty
    // string are all refused.
    void roleFromText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("user") << "user" << true;
        QTest::newRow("system") << "system" << true;
        QTest::newRow("tool") << "tool" << true;
        QTest::newRow("assistant") << "assistant" << true;
        QTest::newRow("capitalised") << "User" << false;
        QTest::newRow("leading space") << " user" << false;
        QTest::newRow("empty") << "" << false;
    }

    void roleFromText() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // roleFromRawValue reports unknown text as an empty optional, while roleFromJson throws
        // for the same text; both paths are checked.
        const auto role = roleFromRawValue(text);
        QCOMPARE(role.has_value(), valid);
        if (valid)
            QCOMPARE(rawValue(*role), text);
        if (!valid)
            QVERIFY_THROWS_EXCEPTION(DecodingError, roleFromJson(QJsonValue(text)));
        // Fixes the role count at four, so adding a role requires rows for it above.
        QCOMPARE(allRoles().size(), 4);
    }

    void messageRoundTripsWithExactKeys() {
        Message message;
        // Every optional field is set, so all six top-level keys must appear in the output.
        message.id = QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
        message.role = Role::tool;
        message.content = QStringLiteral("result");
        message.toolCalls =
            QList<ToolCall>{ToolCall{QStringLiteral("call_1"), QStringLiteral("function"),
                                     ToolCallFunction{QStringLiteral("read_file"),
                                                      QStringLiteral(R"({"file_name":"a.txt"})")}}};
        message.toolCallID = QStringLiteral("call_1");
        message.attachments = {
            Message::Attachment{Message::Attachment::AttachmentType::image,
                                QByteArray("\xff\xd8\xff\x00", 4), std::nullopt, std::nullopt},
            Message::Attachment{Message::Attachment::AttachmentType::file, std::nullopt,
                                QStringLiteral("notes.md"), QStringLiteral("# Notes")}};

        const QJsonObject json = message.toJson();
        QCOMPARE(keys(json),
                 QStringList({"attachments", "content", "id", "role", "toolCallID", "toolCalls"}));
        QCOMPARE(json.value("role").toString(), QStringLiteral("tool"));
        const QJsonObject image = json.value("attachments").toArray().at(0).toObject();
        // The image attachment emits only type and data; its absent filename and fileContent are
        // omitted, not written as null.
        QCOMPARE(keys(image), QStringList({"data", "type"}));
        QCOMPARE(image.value("type").toString(), QStringLiteral("image"));
        // Binary data is written as padded base64 text: four bytes give eight characters ending in
        // "==".
        QCOMPARE(image.value("data").toString(), QStringLiteral("/9j/AA=="));
        const QJsonObject file = json.value("attachments").toArray().at(1).toObject();
        // The file attachment is the opposite case: filename and fileContent, no data.
        QCOMPARE(keys(file), QStringList({"fileContent", "filename", "type"}));

        // Decoding and re-encoding must give back the same object. The raw bytes and the arguments
        // string are then compared directly, because each passes through a text form: base64 for
        // the bytes, a JSON string holding JSON for the arguments.
        const Message back = Message::fromJson(json);
        QCOMPARE(back.toJson(), json);
        QCOMPARE(back.attachments.at(0).data, message.attachments.at(0).data);
        QCOMPARE(back.toolCalls->at(0).function.arguments,
                 message.toolCalls->at(0).function.arguments);
    }

    void messageWithoutOptionals() {
        Message message;
        message.role = Role::assistant;
        const QJsonObject json = message.toJson();
        // With only the role set, the output holds the role plus an attachments array, which is
        // written even when empty; every other optional is omitted.
        QCOMPARE(QJsonDocument(json).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"attachments":[],"role":"assistant"})"));

        // On decode, absent id, content, toolCalls and toolCallID stay empty optionals.
        const Message back = Message::fromJson(parse(R"({"role":"user","attachments":[]})"));
        QCOMPARE(back.role, Role::user);
        QVERIFY(!back.id && !back.content && !back.toolCalls && !back.toolCallID);
        QVERIFY(back.attachments.isEmpty());
    }

    void messageDecodingFailures_data() {
        QTest::addColumn<QByteArray>("json");
        // Each row breaks one rule. Attachments and role are required even when empty, and the
        // role spelling is case-sensitive. An attachment needs a known type, and its base64 must
        // carry its padding ("/9j/AA" lacks "=="). Content must be a string, not a number.
        QTest::newRow("no attachments") << QByteArray(R"({"role":"user"})");
        QTest::newRow("no role") << QByteArray(R"({"attachments":[]})");
        QTest::newRow("unknown role") << QByteArray(R"({"role":"User","attachments":[]})");
        QTest::newRow("attachment without type")
            << QByteArray(R"({"role":"user","attachments":[{}]})");
        QTest::newRow("unknown attachment type")
            << QByteArray(R"({"role":"user","attachments":[{"type":"pdf"}]})");
        QTest::newRow("unpadded data")
            << QByteArray(R"({"role":"user","attachments":[{"type":"image","data":"/9j/AA"}]})");
        QTest::newRow("content not text")
            << QByteArray(R"({"role":"user","attachments":[],"content":3})");
    }

    void messageDecodingFailures() {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(DecodingError, Message::fromJson(parse(json)));
    }

    void toolKeepsPropertyNamesAndKeys() {
        const QJsonObject json = readFileTool().toJson();
        // Walks the nesting level by level: tool, function, parameters, properties. Each level
        // must carry exactly its listed keys.
        QCOMPARE(keys(json), QStringList({"function", "type"}));
        const QJsonObject function = json.value("function").toObject();
        QCOMPARE(keys(function), QStringList({"description", "name", "parameters"}));
        const QJsonObject parameters = function.value("parameters").toObject();
        QCOMPARE(keys(parameters), QStringList({"properties", "required", "type"}));
        const QJsonObject properties = parameters.value("properties").toObject();
        QCOMPARE(keys(properties), QStringList({"file_name", "names", "unit", "vectorQuery"}));
        QCOMPARE(parameters.value("required").toArray(),
                 QJsonArray({QStringLiteral("file_name"), QStringLiteral("vectorQuery")}));
        // A property without enum or items emits only description and type.
        QCOMPARE(keys(properties.value("file_name").toObject()),
                 QStringList({"description", "type"}));
        // Enum values keep both their JSON kinds and their order.
        QCOMPARE(QJsonDocument(properties.value("unit").toObject().value("enum").toArray())
                     .toJson(QJsonDocument::Compact),
                 QByteArray(R"(["c",2,true,0.5])"));
        QCOMPARE(properties.value("names").toObject().value("items").toObject(),
                 QJsonObject({{"type", "string"}}));

        const Tool back = Tool::fromJson(json);
        QCOMPARE(back.toJson(), json);
        // After decoding, the 2 is still an Int rather than a double, so AnyValue keeps integral
        // numbers apart from floating ones.
        QCOMPARE(back.function.parameters->properties->value("unit").enumField->at(1).kind(),
                 AnyValue::Kind::Int);
    }

    void toolWithoutInput() {
        // An empty properties map is still written as {}, while a nullopt map leaves the key out;
        // "required" is written even when empty.
        ToolFunctionParameters empty{
            QStringLiteral("object"), QMap<QString, ToolFunctionProperty>(), {}};
        QCOMPARE(QJsonDocument(empty.toJson()).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"properties":{},"required":[],"type":"object"})"));
        ToolFunctionParameters noProperties{QStringLiteral("object"), std::nullopt, {}};
        QCOMPARE(QJsonDocument(noProperties.toJson()).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"required":[],"type":"object"})"));
        // Without parameters, the function emits only name and description.
        ToolFunction withoutParameters{QStringLiteral("list_files"), QStringLiteral("Lists"),
                                       std::nullopt};
        QCOMPARE(keys(withoutParameters.toJson()), QStringList({"description", "name"}));
    }

    void toolCallDecoding_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        // Type is optional, and a null type counts as absent. Arguments are optional too, and
        // unknown keys are ignored. Id, function and function name are required, and arguments
        // must be a string.
        QTest::newRow("full")
            << QByteArray(
                   R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}})")
            << true;
        QTest::newRow("no type") << QByteArray(
                                        R"({"id":"c1","function":{"name":"f","arguments":"{}"}})")
                                 << true;
        QTest::newRow("null type")
            << QByteArray(R"({"id":"c1","type":null,"function":{"name":"f"}})") << true;
        QTest::newRow("no arguments")
            << QByteArray(R"({"id":"c1","function":{"name":"f"}})") << true;
        QTest::newRow("unknown key")
            << QByteArray(R"({"id":"c1","x":1,"function":{"name":"f"}})") << true;
        QTest::newRow("no id") << QByteArray(R"({"function":{"name":"f"}})") << false;
        QTest::newRow("no function") << QByteArray(R"({"id":"c1"})") << false;
        QTest::newRow("no name") << QByteArray(R"({"id":"c1","function":{"arguments":"{}"}})")
                                 << false;
        QTest::newRow("arguments as object")
            << QByteArray(R"({"id":"c1","function":{"name":"f","arguments":{}}})") << false;
    }

    void toolCallDecoding() {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        const QJsonObject object = parse(json);
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(DecodingError, ToolCall::fromJson(object));
            return;
        }
        const ToolCall call = ToolCall::fromJson(object);
        // Type is present only when the JSON held a string, so the null-type row decodes with no
        // type.
        QCOMPARE(call.type.has_value(), object.value("type").isString());
        // Encoding writes type and arguments only when present, so rows without them round trip
        // without those keys.
        QCOMPARE(call.toJson().contains("type"), call.type.has_value());
        QCOMPARE(call.function.toJson().contains("arguments"), call.function.arguments.has_value());
        // The unknown key "x" is dropped rather than carried through.
        QVERIFY(!call.toJson().contains("x"));
    }

    void chunkRoundTripsWithExactKeys() {
        NewChatResponseChunk chunk;
        chunk.role = Role::assistant;
        chunk.messageContent = QStringLiteral("Hel");
        // The streamed tool call carries a fragment of its arguments text, here cut mid-key. This
        // shows the field holds raw partial text, not parsed JSON.
        chunk.toolCall = NewChatResponseChunk::ToolCall{
            QStringLiteral("call_0"), 1, QStringLiteral("read_file"), QStringLiteral("{\"fi")};
        chunk.inputTokens = 10;
        chunk.outputTokens = 12;
        chunk.error = ErrorMessage{QStringLiteral("overloaded"), std::nullopt, std::nullopt};

        const QJsonObject json = chunk.toJson();
        QCOMPARE(keys(json), QStringList({"error", "inputTokens", "messageContent", "outputTokens",
                                          "role", "toolCall"}));
        QCOMPARE(keys(json.value("toolCall").toObject()),
                 QStringList({"id", "index", "name", "partialArguments"}));
        QCOMPARE(keys(json.value("error").toObject()), QStringList({"message"}));
        QCOMPARE(NewChatResponseChunk::fromJson(json).toJson(), json);

        // Every chunk field is optional: a default chunk encodes to an empty object, and an empty
        // object decodes to a chunk with nothing set.
        QVERIFY(NewChatResponseChunk().toJson().isEmpty());
        const NewChatResponseChunk empty = NewChatResponseChunk::fromJson(QJsonObject());
        QVERIFY(!empty.role && !empty.messageContent && !empty.toolCall && !empty.inputTokens &&
                !empty.outputTokens && !empty.error);
        // Token counts must be integral; 1.5 is rejected rather than rounded.
        QVERIFY_THROWS_EXCEPTION(DecodingError,
                                 NewChatResponseChunk::fromJson(parse(R"({"inputTokens":1.5})")));
    }

    void errorMessageKeys() {
        const ErrorMessage full{QStringLiteral("m"), QStringLiteral("t"), QStringLiteral("p")};
        QCOMPARE(keys(full.toJson()), QStringList({"message", "param", "type"}));
        // All three fields are optional and the unknown key "x" is ignored, so only the present
        // type is re-encoded.
        const ErrorMessage back = ErrorMessage::fromJson(parse(R"({"type":"invalid","x":1})"));
        QVERIFY(!back.message && !back.param);
        QCOMPARE(back.type, QStringLiteral("invalid"));
        QCOMPARE(keys(back.toJson()), QStringList({"type"}));
    }
};

QTEST_GUILESS_MAIN(tst_AIServiceRecords)
#include "tst_AIServiceRecords.moc"
