/*
 * Checks the tool registries that GPTToolsManger builds. A table of every expected registration is
 * compared with the all-tools registry and the shared registry, which must agree on id, label,
 * class name and type. Further tests cover counts, labels, short descriptions, each definition's
 * JSON against the test data file, exclude and only lists, how calls become results, and that each
 * manager owns separate registries. One manager is created on first use and reused by every test.
 * A child run of this same binary checks that registering an id twice stops the process.
 */
#include "support/StdoutCapture.h"
#include "support/TestMain.h"
#include "tools/AddToContext.h"
#include "tools/GPTTools.h"
#include "tools/GPTToolsManger.h"
#include "tools/GenerateImageAssistant.h"

#include <QCoroTask>
#include <QProcess>

namespace {

// The whole registration table. A row whose tool is not built yet has built = false; its checks
// switch on by flipping the flag, and the counts then reach 11 and 13.
struct Row {
    const char *apiName;
    const char *id;
    const char *label;
    const char *className;
    bool shared; // false: only in the all-tools registry
    // A row with built false is left out of countRows and of the per-row data, while tableTotals
    // still counts it.
    bool built;
};

// Thirteen rows, eleven of them shared; the two unshared rows exist only in the all-tools registry
// and have empty labels.
const Row table[] = {
    {"search_documents", "searchDocuments", "Search in Files", "SearchDocumentsFunction", true,
     true},
    {"list_files", "listFiles", "List Files", "ListFiles", true, true},
    {"search_web", "searchWeb", "Search Web", "SearchWebAssistant", true, true},
    {"generate_image", "generateImage", "Generate Image", "GenerateImageAssistant", true, true},
    {"add_to_context", "memorize", "Memorize", "AddToContext", true, true},
    {"extract_web_content", "extractWebContent", "Extract Web Content", "ExtractURLContent", true,
     true},
    {"extract_web_content_assistant", "13", "", "ScrapeURLv2", false, true},
    {"read_file", "readFile", "Read File", "ReadFileV2", true, true},
    {"create_file", "createFile", "Create File", "CreateFile", true, true},
    {"set_active_directory", "setActiveDirectory", "Set active directory", "SetWorkingDirectory",
     true, true},
    {"get_active_directory", "getActiveDirectory", "Get active directory", "GetWorkingDirectory",
     true, true},
    {"run_terminal_command", "runCommand", "Run command", "RunTerminalCommand", true, true},
    {"search_web_assistant", "14", "", "SearchBraveWeb", false, true},
};

// Counts built rows, and with sharedOnly only the shared ones among them. With every row built,
// this gives 11 for shared only and 13 for all.
int countRows(bool sharedOnly) {
    int count = 0;
    for (const Row &row : table)
        count += row.built && (row.shared || !sharedOnly);
    return count;
}

// Returns the JSON of the first tool whose function name matches, or an empty object when none
// does.
QJsonObject definitionOf(const QList<AIService::Tool> &tools, const QString &name) {
    for (const AIService::Tool &tool : tools)
        if (tool.function.name == name)
            return tool.toJson();
    return {};
}

QJsonObject expectedDefinitions() {
    QFile file(QStringLiteral(TAVRIN_TEST_DATA "/tools/definitions.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The application's registries, made once for every test here.
GPTToolsManger &manager() {
    // A function-local static created on first call, so every test reads the same registries and a
    // second manager can be checked against it.
    static GPTToolsManger tools;
    return tools;
}

GPTToolFunction::Result run(const GPTTools &registry, const QString &name,
                            const QString &arguments) {
    // waitFor runs the coroutine task to completion and returns its result, so tests call tools
    // synchronously with a default ToolContext.
    return QCoro::waitFor(registry.callFunction(name, arguments, ToolContext()));
}

} // namespace

class TestGPTTools final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Checks the table itself, so adding a row or unsharing one also means updating these totals.
    void tableTotals() {
        int shared = 0;
        for (const Row &row : table)
            shared += row.shared;
        QCOMPARE(shared, 11);
        QCOMPARE(int(std::size(table)), 13);
    }

    void registrationsFollowTheTable_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(std::size(table)); ++i)
            if (table[i].built)
                QTest::newRow(table[i].apiName) << i;
    }

    void registrationsFollowTheTable() {
        QFETCH(int, row);
        const Row &expected = table[row];
        // Looked up by API name; the all-tools registry must hold every built row.
        const auto all = manager().allTools().registration(QString::fromLatin1(expected.apiName));
        QVERIFY(all);
        QCOMPARE(all->id, QString::fromLatin1(expected.id));
        QCOMPARE(all->label, QString::fromLatin1(expected.label));
        QCOMPARE(all->type->name, QString::fromLatin1(expected.className));
        QVERIFY(!all->description.isEmpty());
        const auto shared = manager().shared().registration(QString::fromLatin1(expected.apiName));
        // The shared registry holds a row exactly when the table marks it shared. It must then
        // have the same id and the very same Type object, compared by address.
        QCOMPARE(shared.has_value(), expected.shared);
        if (shared) {
            QCOMPARE(shared->id, all->id);
            QCOMPARE(shared->type, all->type);
        }
    }

    void countsAndOrder() {
        QCOMPARE(manager().shared().registeredFunctions().size(), countRows(true));
        QCOMPARE(manager().allTools().registeredFunctions().size(), countRows(false));
        QCOMPARE(manager().shared().toolDefinitions({}).size(), countRows(true));
        // Nothing is registered that the table does not list.
        for (const auto &registration : manager().allTools().registeredFunctions()) {
            const auto found =
                std::find_if(std::begin(table), std::end(table), [&](const Row &row) {
                    return QLatin1String(row.id) == registration.id;
                });
            QVERIFY(found != std::end(table) && found->built);
        }
    }

    void labels() {
        QCOMPARE(manager().shared().functionLabel(QStringLiteral("add_to_context")), "Memorize");
        // A tool that exists only in the all-tools registry gets the same fallback label from the
        // shared registry as an unknown name does.
        QCOMPARE(manager().shared().functionLabel(QStringLiteral("extract_web_content_assistant")),
                 "Unavailable function");
        QCOMPARE(manager().shared().functionLabel(QStringLiteral("no_such_tool")),
                 "Unavailable function");
    }

    void shortDescriptions() {
        const auto &texts = manager().shared().description();
        // The map is keyed by id and holds 12 entries, including readPDF, which has no table row,
        // and none for the unshared id "13".
        QCOMPARE(texts.size(), 12);
        QCOMPARE(texts.value(QStringLiteral("memorize")),
                 "Memorizes a piece of information making it always available in the context.");
        QCOMPARE(texts.value(QStringLiteral("readPDF")), "Reads the content of a PDF file.");
        QCOMPARE(texts.value(QStringLiteral("searchDocuments")),
                 "Searches through the knowledge files for relevant information.");
        QVERIFY(!texts.contains(QStringLiteral("13")));
    }

    // Each registered tool's definition as it goes on the wire, member for member.
    void definitionJson_data() {
        QTest::addColumn<QString>("name");
        // Only built rows that have an entry in the test data get a data row; the file is read
        // again for each candidate.
        for (const Row &row : table)
            if (row.built && expectedDefinitions().contains(QLatin1String(row.apiName)))
                QTest::newRow(row.apiName) << QString::fromLatin1(row.apiName);
    }

    void definitionJson() {
        QFETCH(QString, name);
        QCOMPARE(definitionOf(manager().shared().toolDefinitions({}), name),
                 expectedDefinitions().value(name).toObject());
    }

    // The first argument of toolDefinitions excludes types and prints "Exclude" followed by the
    // class name. The second argument, when given, keeps only the listed types. An explicitly
    // empty only-list yields nothing, and a type that is both excluded and listed is excluded.
    void excludeAndOnlyLists() {
        const auto *memory = &GPTToolFunction::type<GPTToolFunction::AddToContext>();
        {
            // Scoped so this capture ends before the second one begins.
            StdoutCapture capture;
            const auto tools = manager().shared().toolDefinitions(
                {&GPTToolFunction::type<GPTToolFunction::GenerateImageAssistant>()});
            QCOMPARE(tools.size(), countRows(true) - 1);
            QCOMPARE(capture.lines(), QStringList{"Exclude GenerateImageAssistant"});
        }
        QVERIFY(manager()
                    .allTools()
                    .toolDefinitions({}, QList<const GPTToolFunction::Type *>{})
                    .isEmpty());
        const auto only = manager().allTools().toolDefinitions({}, QList{memory});
        QCOMPARE(only.size(), 1);
        QCOMPARE(only.first().function.name, "add_to_context");
        StdoutCapture capture;
        QVERIFY(manager().shared().toolDefinitions({memory}, QList{memory}).isEmpty());
        QCOMPARE(capture.lines(), QStringList{"Exclude AddToContext"});
    }

    void callsBecomeResults() {
        StdoutCapture capture;
        // An unknown name gives the empty result and prints nothing.
        const auto unknown = run(manager().allTools(), QStringLiteral("no_such_tool"), "{}");
        QCOMPARE(unknown.content, "");
        QVERIFY(std::holds_alternative<std::monostate>(unknown.output));
        QVERIFY(unknown.submitToGPT);
        QCOMPARE(capture.lines(), QStringList{});
        // A thrown text becomes the content, printed once; the decoder printed its own line first.
        const auto failed = run(manager().allTools(), QStringLiteral("add_to_context"), "{}");
        QCOMPARE(failed.content, "Unable to decode input");
        QVERIFY(std::holds_alternative<std::monostate>(failed.output));
        QCOMPARE(capture.lines().size(), 2);
        QCOMPARE(capture.lines().last(), "Unable to decode input");
        // A successful call leaves content empty and carries the tool's own Output in the variant.
        const auto done = run(manager().allTools(), QStringLiteral("add_to_context"),
                              R"({"text":"Hello world"})");
        QCOMPARE(done.content, "");
        QCOMPARE(std::get<GPTToolFunction::AddToContext::Output>(done.output).content,
                 "Hello world");
    }

    // Registries belong to their manager: a second one fills its own and leaves the first alone.
    void managersHaveRegistriesOfTheirOwn() {
        // Taken before the second manager exists, to show that its construction adds nothing to
        // the first.
        const qsizetype before = manager().allTools().registeredFunctions().size();
        GPTToolsManger second;
        QCOMPARE(second.allTools().registeredFunctions().size(), countRows(false));
        QCOMPARE(second.shared().registeredFunctions().size(), countRows(true));
        QVERIFY(&second.allTools() != &manager().allTools());
        QCOMPARE(manager().allTools().registeredFunctions().size(), before);
    }

    void registeringAnIdTwiceEndsTheProcess() {
        // In the child run this variable is set. Registering the existing id "memorize" under a
        // new API name must end the process, so QFAIL is reached only if it goes on.
        if (qEnvironmentVariableIsSet("TAVRIN_REGISTER_TWICE")) {
            manager().allTools().registerFunction(
                QStringLiteral("another_name"),
                {QStringLiteral("memorize"),
                 &GPTToolFunction::type<GPTToolFunction::AddToContext>(),
                 {},
                 {}});
            QFAIL("the process went on");
        }
        // The parent reruns this test binary with the variable set and only this test function
        // selected. It merges the error channel into standard output so the registry's message is
        // captured.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVRIN_REGISTER_TWICE"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("registeringAnIdTwiceEndsTheProcess")});
        // Waits up to 30 seconds; a child that hangs fails here.
        QVERIFY(child.waitForFinished(30000));
        const QString output = QString::fromUtf8(child.readAll());
        QVERIFY2(output.contains(QStringLiteral("Cannot register Tool with existing ID!")),
                 qPrintable(output));
        // Either a crash or a non-zero exit code counts as ending the process.
        QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
        QVERIFY(!output.contains(QStringLiteral("the process went on")));
    }
};

QTEST_GUILESS_MAIN(TestGPTTools)
#include "tst_GPTTools.moc"
