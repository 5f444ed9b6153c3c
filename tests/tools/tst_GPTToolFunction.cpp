/*
 * Checks how GPTToolFunction turns an input record into a tool's parameters and schema, decodes
 * JSON arguments back into that record, and resolves file paths against an active directory. Each
 * input record pairs a static fields() tuple of named member pointers with propertyDescription(),
 * and the ToolEnum specializations give each enumeration its cases and wire values. propertiesOf
 * reads a sample record through these to derive names, types, required flags, item types and
 * choices. The registry test compares whole definitions with the JSON in the test data file.
 * Decoding failures are observed through the line they print to standard output.
 */
#include "core/util/AppError.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"
#include "tools/GPTToolFunction.h"
#include "tools/GPTTools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Input records shaped like those of real tools, so the derivation is seen on the forms the
// registry sends: two required texts with an enumeration, a list of texts, and the odd cases.
namespace {

// Three cases whose text raw values become the enum choices of ReadInput's source property, in
// allCases order.
enum class Source { generatedFiles, knowledgeContextFiles, activeDirectoryFiles };
enum class Level { low, high };
enum class Scale { half, whole };
// Has no cases at all, so its allCases list is empty; derivationRules expects a "string" type with
// no choices for it.
enum class Empty {};

} // namespace

// allCases fixes the order of the published enum values, and rawValue gives the text used both in
// the schema and when decoding; an argument such as "disk" that matches no raw value fails to
// decode.
template<> struct ToolEnum<Source> {
    static QList<Source> allCases() {
        return {Source::generatedFiles, Source::knowledgeContextFiles,
                Source::activeDirectoryFiles};
    }
    static QString rawValue(Source source) {
        switch (source) {
        case Source::generatedFiles:
            return QStringLiteral("generatedFiles");
        case Source::knowledgeContextFiles:
            return QStringLiteral("knowledgeContextFiles");
        case Source::activeDirectoryFiles:
            // Breaking out leaves this case to the return after the switch, which also gives the
            // function a return on every path.
            break;
        }
        return QStringLiteral("activeDirectoryFiles");
    }
};

template<> struct ToolEnum<Level> {
    static QList<Level> allCases() { return {Level::low, Level::high}; }
    // Integer raw values 1 and 2; derivationRules expects them as choices of Int kind under a
    // "number" type.
    static qint64 rawValue(Level level) { return level == Level::low ? 1 : 2; }
};

template<> struct ToolEnum<Scale> {
    static QList<Scale> allCases() { return {Scale::half, Scale::whole}; }
    // Float raw values; the float enumeration row expects a "number" type with a choice list that
    // is present but empty.
    static float rawValue(Scale scale) { return scale == Scale::half ? 0.5f : 1.0f; }
};

template<> struct ToolEnum<Empty> {
    static QList<Empty> allCases() { return {}; }
    static QString rawValue(Empty) { return {}; }
};

namespace {

// Mirrors the read-file tool's input: the order in fields() is the order of the properties and of
// "required", and propertyDescription gives each property its description, empty for any name it
// does not know.
struct ReadInput {
    QString file_name;
    Source source = Source::generatedFiles;

    QString propertyDescription(const QString &name) const {
        if (name == u"file_name")
            return QStringLiteral("Name of the file");
        if (name == u"source")
            return QStringLiteral(
                "Where to read the file from: Generated Files, Knowledge Files or "
                "form the Active Directory");
        return {};
    }
    static auto fields() {
        return std::tuple{ToolInput::field("file_name", &ReadInput::file_name),
                          ToolInput::field("source", &ReadInput::source)};
    }
};

// A single list-of-texts member, used as the input of the run_terminal_command definition.
struct CommandsInput {
    QList<QString> commands;

    QString propertyDescription(const QString &name) const {
        return name == u"commands" ? QStringLiteral("An array of consecutive Bash command strings "
                                                    "to be executed in the Linux terminal")
                                   : QString();
    }
    static auto fields() {
        return std::tuple{ToolInput::field("commands", &CommandsInput::commands)};
    }
};

// Gathers the edge cases that derivationRules looks up one at a time: an optional, an empty list,
// non-text enumerations, an enumeration with no cases, a list of optionals, a plain integer and a
// map. Its propertyDescription leaves every description empty.
struct OddInput {
    std::optional<bool> flag;
    QList<QString> emptyList;
    Level level = Level::low;
    Scale scale = Scale::half;
    Empty empty{};
    QList<std::optional<QString>> maybeTexts;
    qint64 count = 0;
    QMap<QString, QString> map;

    QString propertyDescription(const QString &) const { return {}; }
    static auto fields() {
        return std::tuple{ToolInput::field("flag", &OddInput::flag),
                          ToolInput::field("emptyList", &OddInput::emptyList),
                          ToolInput::field("level", &OddInput::level),
                          ToolInput::field("scale", &OddInput::scale),
                          ToolInput::field("empty", &OddInput::empty),
                          ToolInput::field("maybeTexts", &OddInput::maybeTexts),
                          ToolInput::field("count", &OddInput::count),
                          ToolInput::field("map", &OddInput::map)};
    }
};

// Tools with these inputs, registered in a registry of the test's own.
class ReadTool final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "ReadTool";
    // Sample record for this tool type; definitionJson registers the type as read_file.
    static ReadInput sampleInput() {
        return ReadInput{QStringLiteral("main.cpp"), Source::generatedFiles};
    }
};

class CommandsTool final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "CommandsTool";
    static CommandsInput sampleInput() {
        return CommandsInput{{QStringLiteral("ls -a"), QStringLiteral("pwd")}};
    }
};

// Declares no sampleInput; definitionJson registers it as list_files.
class NoInputTool final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "NoInputTool";
};

// Reads one named definition from the test data file; if the file cannot be opened or has no such
// key, the result is an empty object, and the description read from it is empty as well.
QJsonObject expectedDefinition(const QString &name) {
    QFile file(QStringLiteral(TAVRIN_TEST_DATA "/tools/definitions.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(name).toObject();
}

// The same record as ReadTool::sampleInput, built here so the property tests need no tool type.
ReadInput readSample() {
    return ReadInput{QStringLiteral("main.cpp"), Source::generatedFiles};
}

// Rebuilds the wire shape of ParametersSchema: each property becomes an object with type and
// description, plus "enum" when choices exist and "items" carrying only the item type. "required"
// keeps the schema's order, which matters because QJsonArray compares element by element.
QJsonObject schemaJson(const QList<GPTToolFunction::Property> &properties) {
    const GPTToolFunction::ParametersSchema schema(properties);
    QJsonObject members;
    for (auto it = schema.properties.cbegin(); it != schema.properties.cend(); ++it) {
        QJsonObject member{{"type", it->type}, {"description", it->description}};
        if (it->choices) {
            QJsonArray values;
            for (const AnyValue &value : *it->choices)
                values.append(value.toJson());
            member.insert("enum", values);
        }
        if (it->itemsType)
            member.insert("items", QJsonObject{{"type", it->itemsType->value("type")}});
        members.insert(it.key(), member);
    }
    QJsonArray required;
    for (const QString &name : schema.required)
        required.append(name);
    return QJsonObject{{"properties", members}, {"required", required}};
}

} // namespace

class TestGPTToolFunction final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Properties come out in fields() order, not sorted: file_name, then source. Both are required
    // because neither member is optional.
    void enumeratedTextPropertiesInDeclarationOrder() {
        const auto properties = GPTToolFunction::propertiesOf(readSample());
        QCOMPARE(properties.size(), 2);
        QCOMPARE(properties[0].name, "file_name");
        QCOMPARE(properties[1].name, "source");
        const QJsonObject expected = QJsonDocument::fromJson(R"({
            "properties": {
                "file_name": {"type": "string", "description": "Name of the file"},
                "source": {"type": "string",
                           "description": "Where to read the file from: Generated Files, Knowledge Files or form the Active Directory",
                           "enum": ["generatedFiles", "knowledgeContextFiles", "activeDirectoryFiles"]}
            },
            "required": ["file_name", "source"]})")
                                         .object();
        QCOMPARE(schemaJson(properties), expected);
    }

    // flagPresent decides whether the sample's optional flag holds a value. The first two rows
    // show that this changes the derived type from empty to "boolean", while required stays false
    // in both.
    void derivationRules_data() {
        QTest::addColumn<bool>("flagPresent");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("required");
        QTest::addColumn<QString>("items");        // "-" for none
        QTest::addColumn<QVariantList>("choices"); // one "-" element for none
        const QVariantList none{QStringLiteral("-")};
        QTest::newRow("absent optional flag") << false << "flag"
                                              << "" << false << "-" << none;
        QTest::newRow("present optional flag") << true << "flag"
                                               << "boolean" << false << "-" << none;
        QTest::newRow("empty list") << false << "emptyList"
                                    << "array" << true << "-" << none;
        QTest::newRow("integer enumeration") << false << "level"
                                             << "number" << true << "-" << QVariantList{1, 2};
        // Float raw values give a choice list that exists but is empty, which the test tells apart
        // from no choices.
        QTest::newRow("float enumeration") << false << "scale"
                                           << "number" << true << "-" << QVariantList{};
        QTest::newRow("enumeration without cases") << false << "empty"
                                                   << "string" << true << "-" << none;
        // Not required even though the list member itself is not optional; its items type is
        // "string".
        QTest::newRow("list of optional texts") << false << "maybeTexts"
                                                << "array" << false << "string" << none;
        QTest::newRow("integer") << false << "count"
                                 << "number" << true << "-" << none;
        // A map member gets an empty type yet is still required.
        QTest::newRow("map") << false << "map"
                             << "" << true << "-" << none;
    }

    void derivationRules() {
        QFETCH(bool, flagPresent);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(bool, required);
        QFETCH(QString, items);
        QFETCH(QVariantList, choices);
        OddInput sample;
        if (flagPresent)
            sample.flag = false;
        // The list first holds a null, then its first element is replaced, so when properties are
        // derived it holds "first" and "x" and no null. The row still expects required false, so
        // that result comes from the element type rather than from the sample's values.
        sample.maybeTexts = {std::nullopt, QStringLiteral("x")};
        sample.maybeTexts[0] = QStringLiteral("first");
        const auto properties = GPTToolFunction::propertiesOf(sample);
        const auto found = std::find_if(properties.cbegin(), properties.cend(),
                                        [&](const auto &p) { return p.name == name; });
        QVERIFY(found != properties.cend());
        QCOMPARE(found->type, type);
        QCOMPARE(found->required, required);
        QCOMPARE(found->itemsType.value_or(QStringLiteral("-")), items);
        // Comparing against the one-element list separates "no choices" from the float row's empty
        // list, which must still have choices present.
        if (choices == QVariantList{QStringLiteral("-")}) {
            QVERIFY(!found->choices);
        } else {
            QVERIFY(found->choices);
            QVariantList actual;
            for (const AnyValue &value : *found->choices) {
                // Every expected choice is an integer, so each AnyValue must be of Int kind before
                // it is narrowed to int for the QVariantList comparison.
                QCOMPARE(value.kind(), AnyValue::Kind::Int);
                actual.append(int(value.intValue()));
            }
            QCOMPARE(actual, choices);
        }
    }

    // The wire form of whole definitions, as the registry builds them from the inputs.
    void definitionJson_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("read_file") << "read_file";
        QTest::newRow("run_terminal_command") << "run_terminal_command";
        QTest::newRow("list_files") << "list_files";
    }

    void definitionJson() {
        QFETCH(QString, name);
        GPTTools registry;
        const QJsonObject expected = expectedDefinition(name);
        const QString description = expected["function"].toObject()["description"].toString();
        // Picks the tool type by name; any name other than read_file and list_files falls through
        // to CommandsTool, which the data rows use for run_terminal_command.
        const GPTToolFunction::Type *type =
            name == u"read_file"    ? &GPTToolFunction::type<ReadTool>()
            : name == u"list_files" ? &GPTToolFunction::type<NoInputTool>()
                                    : &GPTToolFunction::type<CommandsTool>();
        // The registration reuses the API name in its first slot and takes its description from
        // the expected JSON, so the comparison turns on the derived parameters and on how the
        // definition is assembled.
        registry.registerFunction(name, {name, type, description, {}});
        // An empty exclusion list keeps the single registered tool.
        const auto tools = registry.toolDefinitions({});
        QCOMPARE(tools.size(), 1);
        QCOMPARE(tools.first().toJson(), expected);
        // QJsonArray compares in order: "required" keeps declaration order.
    }

    void noPropertiesGiveAnEmptySchema() {
        // Built directly from no properties, as a tool without input would be.
        const GPTToolFunction::ParametersSchema schema({});
        QVERIFY(schema.properties.isEmpty());
        QVERIFY(schema.required.isEmpty());
    }

    // Only qint64, double, QString and bool convert. A float or a qint32 throws AppError with the
    // text "Unsupported type".
    void anyValueFromAcceptsOnlyTheFourKinds() {
        QCOMPARE(ToolInput::anyValueFrom(qint64(3)).kind(), AnyValue::Kind::Int);
        QCOMPARE(ToolInput::anyValueFrom(3.5).kind(), AnyValue::Kind::Double);
        QCOMPARE(ToolInput::anyValueFrom(QStringLiteral("3")).kind(), AnyValue::Kind::String);
        QCOMPARE(ToolInput::anyValueFrom(true).kind(), AnyValue::Kind::Bool);
        // Each conversion is wrapped in a std::function so one try block checks both; reaching
        // QFAIL means nothing was thrown.
        for (const auto &convert :
             {std::function<void()>([] { ToolInput::anyValueFrom(1.5f); }),
              std::function<void()>([] { ToolInput::anyValueFrom(qint32(1)); })}) {
            try {
                convert();
                QFAIL("converted an unsupported type");
            } catch (const AppError &error) {
                QCOMPARE(error.localizedDescription(), "Unsupported type");
            }
        }
    }

    // Only the first two rows decode, because members the record does not have are ignored. A
    // missing member, an unknown raw value, a number or null where text is expected, text that is
    // not JSON, and a top-level array all fail.
    void decodesInput_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("both members")
            << R"({"file_name":"a.txt","source":"knowledgeContextFiles"})" << true << "a.txt";
        QTest::newRow("extra member ignored")
            << R"({"file_name":"b","source":"generatedFiles","x":1})" << true << "b";
        QTest::newRow("empty object") << "{}" << false << "";
        QTest::newRow("missing source") << R"({"file_name":"a"})" << false << "";
        QTest::newRow("unknown raw value") << R"({"file_name":"a","source":"disk"})" << false << "";
        QTest::newRow("number for text")
            << R"({"file_name":3,"source":"generatedFiles"})" << false << "";
        QTest::newRow("null for text")
            << R"({"file_name":null,"source":"generatedFiles"})" << false << "";
        QTest::newRow("not JSON") << "file_name=a" << false << "";
        QTest::newRow("array") << R"(["a"])" << false << "";
    }

    void decodesInput() {
        QFETCH(QString, arguments);
        QFETCH(bool, decodes);
        QFETCH(QString, fileName);
        // Collects what decoding prints during the test, so the count of captured lines shows
        // whether a failure was reported.
        StdoutCapture capture;
        const auto input = GPTToolFunction::decodeInput<ReadInput>(arguments);
        QCOMPARE(input.has_value(), decodes);
        if (decodes)
            QCOMPARE(input->file_name, fileName);
        // A failure is explained on standard output, one line.
        QCOMPARE(capture.lines().size(), decodes ? 0 : 1);
    }

    // A whole number the field cannot hold is a decoding error, never a wrapped or zeroed value.
    void numbersOutOfRange_data() {
        // count is an int: 2147483647 is its largest value and decodes, while 2147483648 and
        // -2147483649 lie one past either end. 4294967297 is 2^32 + 1, which a 32-bit truncation
        // would turn into 1. offset is a qint64 whose range ends near 9.22e18, so ±1e19 cannot be
        // held. 3.0 and 1e3 are whole and decode as 3 and 1000, but 1.5 does not decode.
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("offset");
        QTest::newRow("small") << R"({"count":7,"offset":-3})" << true << 7LL << -3LL;
        QTest::newRow("int limits") << R"({"count":2147483647,"offset":-9223372036854775808})"
                                    << true << 2147483647LL << std::numeric_limits<qint64>::min();
        QTest::newRow("whole as fraction")
            << R"({"count":3.0,"offset":1e3})" << true << 3LL << 1000LL;
        QTest::newRow("past 32 bits")
            << R"({"count":4294967297,"offset":0})" << false << 0LL << 0LL;
        QTest::newRow("just past int")
            << R"({"count":2147483648,"offset":0})" << false << 0LL << 0LL;
        QTest::newRow("below int") << R"({"count":-2147483649,"offset":0})" << false << 0LL << 0LL;
        QTest::newRow("past 64 bits") << R"({"count":1,"offset":1e19})" << false << 0LL << 0LL;
        QTest::newRow("below 64 bits") << R"({"count":1,"offset":-1e19})" << false << 0LL << 0LL;
        QTest::newRow("fraction") << R"({"count":1.5,"offset":0})" << false << 0LL << 0LL;
    }
    void numbersOutOfRange() {
        QFETCH(QString, arguments);
        QFETCH(bool, decodes);
        QFETCH(qint64, count);
        QFETCH(qint64, offset);
        // Declared locally so an int member is checked against a narrower range than the qint64
        // one.
        struct NumberInput {
            int count = 0;
            qint64 offset = 0;
            QString propertyDescription(const QString &) const { return {}; }
            static auto fields() {
                return std::tuple{ToolInput::field("count", &NumberInput::count),
                                  ToolInput::field("offset", &NumberInput::offset)};
            }
        };
        StdoutCapture capture;
        const auto input = GPTToolFunction::decodeInput<NumberInput>(arguments);
        QCOMPARE(input.has_value(), decodes);
        if (decodes) {
            QCOMPARE(qint64(input->count), count);
            QCOMPARE(input->offset, offset);
        }
    }

    void absentArgumentsDecodeToNothing() {
        // With no arguments text at all, no input results, even for a record whose members are all
        // required.
        QVERIFY(!GPTToolFunction::decodeInput<ReadInput>(std::nullopt));
    }

    // A missing optional member and an explicit null both leave flag empty, and a null list
    // element is kept as an empty element. A number where a bool is expected fails the whole
    // decode.
    void optionalMembersMayBeMissingOrNull() {
        struct FlagInput {
            std::optional<bool> flag;
            QList<std::optional<QString>> texts;
            QString propertyDescription(const QString &) const { return {}; }
            static auto fields() {
                return std::tuple{ToolInput::field("flag", &FlagInput::flag),
                                  ToolInput::field("texts", &FlagInput::texts)};
            }
        };
        auto input =
            GPTToolFunction::decodeInput<FlagInput>(QStringLiteral(R"({"texts":[null,"a"]})"));
        QVERIFY(input);
        QVERIFY(!input->flag);
        QCOMPARE(input->texts, (QList<std::optional<QString>>{std::nullopt, QStringLiteral("a")}));
        input =
            GPTToolFunction::decodeInput<FlagInput>(QStringLiteral(R"({"flag":null,"texts":[]})"));
        QVERIFY(input && !input->flag);
        QVERIFY(
            !GPTToolFunction::decodeInput<FlagInput>(QStringLiteral(R"({"flag":1,"texts":[]})")));
    }

    // Builds an active directory whose name holds a space, with a sub folder and a file inside it.
    // It also makes a file in a separate temporary directory and a link named escape inside the
    // active directory that leads to that outside one.
    void resolvesPathsInsideTheActiveDirectory() {
        QTemporaryDir root;
        QTemporaryDir outside;
        QVERIFY(root.isValid() && outside.isValid());
        const QString active = root.path() + QStringLiteral("/my folder");
        QVERIFY(QDir().mkpath(active + QStringLiteral("/sub")));
        QFile file(active + QStringLiteral("/notes.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QFile secret(outside.path() + QStringLiteral("/secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.close();
        QVERIFY(QFile::link(outside.path(), active + QStringLiteral("/escape")));

        const GPTToolFunction tool;
        // Expected paths are built on the active directory's canonical path, with links resolved,
        // so they share the form of the resolved results.
        const QString canonical = QFileInfo(active).canonicalFilePath();
        // Folds the three outcomes into one text: the local file path on success, "-" when no URL
        // is returned, or the AppError message when resolution throws.
        auto resolve = [&](const QString &path, std::optional<QString> directory) {
            try {
                const auto url = tool.resolveFileURL(path, directory);
                return url ? url->toLocalFile() : QStringLiteral("-");
            } catch (const AppError &error) {
                return error.localizedDescription();
            }
        };
        const QString refused = QStringLiteral("Error: The path is outside the active directory");
        // An absolute path that exists inside resolves to itself.
        QCOMPARE(resolve(active + QStringLiteral("/notes.txt"), active),
                 canonical + QStringLiteral("/notes.txt"));
        // A name that does not exist is taken inside the active directory, space and all.
        QCOMPARE(resolve(QStringLiteral("new.txt"), active),
                 canonical + QStringLiteral("/new.txt"));
        QCOMPARE(resolve(QStringLiteral("sub/x.txt"), active),
                 canonical + QStringLiteral("/sub/x.txt"));
        // Without an active directory nothing resolves; one that is gone is said to be gone.
        QCOMPARE(resolve(QStringLiteral("new.txt"), std::nullopt), "-");
        // root exists, but this folder under it was never created.
        const QString missing = root.path() + QStringLiteral("/missing");
        QCOMPARE(resolve(QStringLiteral("notes.txt"), missing),
                 "The active directory " + missing + " no longer exists.");
        // Nothing outside it: an absolute path, "..", or a link that points out.
        QCOMPARE(resolve(outside.path() + QStringLiteral("/secret.txt"), active), refused);
        QCOMPARE(resolve(QStringLiteral("../../etc/passwd"), active), refused);
        // escape is inside by its text, but the link leads to the outside directory, so it is
        // refused just like the absolute path.
        QCOMPARE(resolve(QStringLiteral("escape/secret.txt"), active), refused);
    }
};

QTEST_GUILESS_MAIN(TestGPTToolFunction)
#include "tst_GPTToolFunction.moc"
