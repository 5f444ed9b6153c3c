/*
 * Checks ChatConfig, the configuration a chat carries. It covers the built-in default and how
 * fromSettings copies AppSettings once, swapping in a model that the stored API keys reach. It
 * also covers the JSON form that toJsonData writes and fromJsonData reads, and the request values
 * a Chat derives from it. Reading is all or nothing: any malformed field gives defaultConfig()
 * instead of a partial result, while unknown keys and nulls for optional fields are accepted. Each
 * test builds its settings in a fresh temporary directory with an in-memory secret store, so
 * nothing carries over between tests.
 */
#include "support/TestMain.h"

#include "core/chat/Chat.h"
#include "core/chat/ChatConfig.h"
#include "core/settings/MemorySecretStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <limits>

namespace {
// The serialized default is the base that tests edit with `with` before reading it back.
QJsonObject defaultJson() {
    return ChatConfig::defaultConfig().toJson();
}

// Gives indented JSON text, QJsonDocument's default format, as fromJsonData would receive it. The
// text edit in anyFailureGivesTheWholeDefault_data relies on the spaced `"contextWindow": 4000`
// this produces.
QByteArray bytes(const QJsonObject &json) {
    return QJsonDocument(json).toJson();
}

// Sets `value` at a dotted path such as "chat.model"; an undefined value removes the key.
QJsonObject with(QJsonObject json, const QString &path, const QJsonValue &value) {
    // Recurses one segment at a time. For "chat.model" it edits the inner "chat" object with path
    // "model" and then inserts that object back, because QJsonObject::value hands out a copy.
    const QStringList parts = path.split(QLatin1Char('.'));
    if (parts.size() == 1) {
        if (value.isUndefined())
            json.remove(parts.first());
        else
            json.insert(parts.first(), value);
        return json;
    }
    // A missing or non-object segment becomes an empty object, so a path can create a group that
    // did not exist.
    QJsonObject inner = json.value(parts.first()).toObject();
    inner = with(inner, parts.mid(1).join(QLatin1Char('.')), value);
    json.insert(parts.first(), inner);
    return json;
}

// Backs AppSettings with an INI file inside `dir` and keeps API keys in memory, so each test
// starts with no keys and an empty settings file.
std::unique_ptr<AppSettings> freshSettings(const QTemporaryDir &dir) {
    return std::make_unique<AppSettings>(
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")),
                                    QSettings::IniFormat),
        std::make_unique<MemorySecretStore>());
}
} // namespace

class tst_ChatConfig : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Pins every field of the built-in default, so a changed default must be changed here too. The
    // three image options are present values, while temperature, presence penalty, active
    // directory and shell path are absent.
    void builtInDefault() {
        const ChatConfig config = ChatConfig::defaultConfig();
        QCOMPARE(config.chat.model, QStringLiteral("gpt-4o-mini"));
        QCOMPARE(config.chat.contextWindow, 4000);
        QCOMPARE(config.chat.maxOutput, 0);
        QVERIFY(!config.chat.temperature && !config.chat.presencePenalty);
        QVERIFY(!config.imageGeneration.enabled);
        QCOMPARE(config.imageGeneration.model, QStringLiteral("dall-e-3"));
        using O = AIService::ImageModelOption;
        const QMap<O, std::optional<QString>> options{{O::imageSize, QStringLiteral("1024x1024")},
                                                      {O::quality, QStringLiteral("standard")},
                                                      {O::style, QStringLiteral("vivid")}};
        QCOMPARE(config.imageGeneration.options, options);
        QVERIFY(!config.vision.preserveInContext);
        QVERIFY(config.tools.enabled);
        QCOMPARE(config.tools.model, QStringLiteral("gpt-4o-mini"));
        QCOMPARE(config.tools.contextWindow, 4000);
        QCOMPARE(config.tools.knowledgeWindow, 3000);
        QVERIFY(!config.tools.activeDirectory && !config.tools.shellPath);
        QVERIFY(config.tools.disabledTools.isEmpty());
    }

    // An untouched settings file must give exactly defaultConfig(). With no key stored, the model
    // fallback keeps the default model.
    void freshSettingsGiveTheBuiltInDefault() {
        QTemporaryDir dir;
        auto settings = freshSettings(dir);
        QCOMPARE(ChatConfig::fromSettings(*settings), ChatConfig::defaultConfig());
    }

    // fromSettings takes a snapshot: the value it returns does not follow later writes to the
    // settings, which only show in the next call.
    void newChatCopiesTheSettingsOnce() {
        QTemporaryDir dir;
        auto settings = freshSettings(dir);
        settings->chatConfig().setModel(QStringLiteral("gpt-4o"));
        settings->imageGenerationConfig().setImageStyle(QStringLiteral("natural"));
        const ChatConfig config = ChatConfig::fromSettings(*settings);
        QCOMPARE(config.chat.model, QStringLiteral("gpt-4o"));
        QCOMPARE(config.imageGeneration.options.value(AIService::ImageModelOption::style),
                 QStringLiteral("natural"));
        QVERIFY(!config.tools.activeDirectory);
        // A directory chosen later stays out of a configuration already made.
        settings->toolsConfig().setActiveDirectory(QStringLiteral("/tmp"));
        QVERIFY(!config.tools.activeDirectory);
        QCOMPARE(ChatConfig::fromSettings(*settings).tools.activeDirectory, QStringLiteral("/tmp"));
    }

    // A new chat takes a model the user's keys reach: the default when its provider has a key
    // (or when no provider has one), else the first catalogue model of a provider with a key.
    void newChatTakesAModelTheKeysReach_data() {
        // Each row pairs the stored model with the set of providers that have a key. The key names
        // are only labels that the test body turns into API keys.
        QTest::addColumn<QString>("settingsModel");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("model");
        const QString fallback = QStringLiteral("gpt-4o-mini");
        QTest::newRow("no key") << fallback << QStringList{} << fallback;
        QTest::newRow("OpenAI") << fallback << QStringList{"openAI"} << fallback;
        // With only this key the default model is unreachable, so the first catalogue model of the
        // keyed provider replaces it.
        QTest::newRow("Anthropic only")
            << fallback << QStringList{"anthropic"} << "claude-3-5-sonnet-20240620";
        QTest::newRow("Google only") << fallback << QStringList{"google"} << "gemini-1.5-flash";
        QTest::newRow("Groq only") << fallback << QStringList{"groq"} << "llama3-70b-8192";
        // The body only checks which labels are present, so this list's order has no effect. Which
        // of two keyed providers wins comes from the order fromSettings uses, and here that order
        // picks the gemini model.
        QTest::newRow("Google and Anthropic")
            << fallback << QStringList{"anthropic", "google"} << "gemini-1.5-flash";
        QTest::newRow("OpenAI and Anthropic")
            << fallback << QStringList{"openAI", "anthropic"} << fallback;
        // A chosen model is kept when its provider has a key. Otherwise the same fallback as for
        // the default applies, as in the next row.
        QTest::newRow("chosen model reachable")
            << "claude-3-opus-20240229" << QStringList{"anthropic"} << "claude-3-opus-20240229";
        QTest::newRow("chosen model unreachable")
            << "claude-3-opus-20240229" << QStringList{"groq"} << "llama3-70b-8192";
    }
    void newChatTakesAModelTheKeysReach() {
        QFETCH(QString, settingsModel);
        QFETCH(QStringList, keys);
        QFETCH(QString, model);
        QTemporaryDir dir;
        auto settings = freshSettings(dir);
        // Chat and tools get the same model, and both must come back replaced in the same way.
        settings->chatConfig().setModel(settingsModel);
        settings->toolsConfig().setModel(settingsModel);
        AppSettings::APIKeys &apiKeys = settings->apiKeys();
        if (keys.contains("openAI"))
            apiKeys.setOpenAiApiKey(QStringLiteral("sk-o"));
        if (keys.contains("anthropic"))
            apiKeys.setAnthropicApiKey(QStringLiteral("sk-a"));
        if (keys.contains("google"))
            apiKeys.setGoogleApiKey(QStringLiteral("g-k"));
        if (keys.contains("groq"))
            apiKeys.setGroqApiKey(QStringLiteral("gsk"));
        const ChatConfig config = ChatConfig::fromSettings(*settings);
        QCOMPARE(config.chat.model, model);
        QCOMPARE(config.tools.model, model);
        // The settings keep the user's choice.
        QCOMPARE(settings->chatConfig().model(), settingsModel);
    }

    // Pins the stored key names, so renaming a field changes the stored form. json.keys() is
    // sorted, which makes these lists alphabetical. Absent optionals are left out: chat has no
    // presencePenalty key, and tools has shellPath only because it was set.
    void storedFormUsesFieldNames() {
        ChatConfig config = ChatConfig::defaultConfig();
        config.chat.temperature = 0.7f;
        config.tools.shellPath = QStringLiteral("/usr/bin");
        config.tools.disabledTools = {QStringLiteral("run_terminal_command")};
        const QJsonObject json = QJsonDocument::fromJson(config.toJsonData()).object();

        QCOMPARE(json.keys(), QStringList({"chat", "imageGeneration", "tools", "vision"}));
        const QJsonObject chat = json.value("chat").toObject();
        QCOMPARE(chat.keys(), QStringList({"contextWindow", "maxOutput", "model", "temperature"}));
        // 0.7f widened straight to double is 0.699999988079071, so the writer must emit the
        // float's shortest decimal form instead.
        QVERIFY(config.toJsonData().contains("\"temperature\":0.7")); // no float noise
        const QJsonObject tools = json.value("tools").toObject();
        QCOMPARE(tools.keys(), QStringList({"contextWindow", "disabledTools", "enabled",
                                            "knowledgeWindow", "maxOutput", "model", "shellPath"}));
        QCOMPARE(json.value("vision").toObject().keys(), QStringList({"preserveInContext"}));

        // The options map is a flat array alternating option names and values.
        const QJsonArray options =
            json.value("imageGeneration").toObject().value("options").toArray();
        // Three options give six entries: name, value, name, value, name, value.
        QCOMPARE(options.size(), 6);
        QMap<QString, QString> pairs;
        // Steps by two, pairing each name with the entry after it. Comparing as a map ignores the
        // order the writer chose.
        for (qsizetype i = 0; i < options.size(); i += 2)
            pairs.insert(options.at(i).toString(), options.at(i + 1).toString());
        QCOMPARE(pairs,
                 (QMap<QString, QString>{
                     {"Image Size", "1024x1024"}, {"Quality", "standard"}, {"Style", "vivid"}}));

        // The round trip must return an equal configuration, float temperature and options
        // included.
        QCOMPARE(ChatConfig::fromJsonData(config.toJsonData()), config);
    }

    // Each row changes one thing that the reader must accept without falling back to the default.
    void readableVariations_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("temperature null") << "chat.temperature" << QJsonValue(QJsonValue::Null);
        QTest::newRow("unknown key") << "chat.somethingNew" << QJsonValue(true);
        QTest::newRow("unknown group") << "extra" << QJsonValue(1);
        QTest::newRow("shell path null") << "tools.shellPath" << QJsonValue(QJsonValue::Null);
    }

    void readableVariations() {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        ChatConfig expected = ChatConfig::defaultConfig();
        expected.chat.model = QStringLiteral("gpt-4o"); // tells a read apart from the default
        // A null optional reads as absent, which `expected` already has, and unknown keys or
        // groups are ignored. So every row must read back as `expected` unchanged.
        QJsonObject json = with(expected.toJson(), path, value);
        QCOMPARE(ChatConfig::fromJsonData(bytes(json)), expected);
    }

    // Every number a float holds reads back as that float, down to the smallest and past
    // the last digit a float keeps.
    void floatsInRangeReadBack_data() {
        // Kept as double because JSON numbers are doubles. The body narrows each value with
        // float(stored) before comparing.
        QTest::addColumn<double>("stored");
        QTest::newRow("slider position") << 0.7;
        QTest::newRow("negative") << -2.0;
        // The exact float maximum, about 3.40282347e38, must be accepted. The failure rows refuse
        // values just above it.
        QTest::newRow("the float's largest") << double(std::numeric_limits<float>::max());
        QTest::newRow("minus the float's largest") << -double(std::numeric_limits<float>::max());
        // 1e-50 is below the smallest positive float, so float(1e-50) is 0. The reader must give
        // that 0 rather than refuse the number.
        QTest::newRow("below the smallest float") << 1e-50;
        QTest::newRow("zero") << 0.0;
    }

    void floatsInRangeReadBack() {
        QFETCH(double, stored);
        // The changed model shows that the read succeeded and did not fall back to the default.
        QJsonObject json = with(defaultJson(), "chat.model", "gpt-4o");
        json = with(json, "chat.temperature", stored);
        // tools.presencePenalty is absent from the default JSON, so `with` adds it. The reader
        // must accept it for tools just as for chat.
        json = with(json, "tools.presencePenalty", stored);
        const ChatConfig config = ChatConfig::fromJsonData(bytes(json));
        QCOMPARE(config.chat.model, QStringLiteral("gpt-4o"));
        QCOMPARE(config.chat.temperature, std::optional(float(stored)));
        QCOMPARE(config.tools.presencePenalty, std::optional(float(stored)));
    }

    void optionsReadBack() {
        using O = AIService::ImageModelOption;
        // Option names are the display strings that toJsonData writes. The array replaces the
        // default options entirely, so Image Size is absent from the result.
        const QJsonArray options{"Style", "natural", "Quality", QJsonValue::Null, "Style", "vivid"};
        const ChatConfig config = ChatConfig::fromJsonData(
            bytes(with(defaultJson(), "imageGeneration.options", options)));
        // A key given twice keeps its last value; null is an entry without text.
        const QMap<O, std::optional<QString>> expected{{O::style, QStringLiteral("vivid")},
                                                       {O::quality, std::nullopt}};
        QCOMPARE(config.imageGeneration.options, expected);
    }

    void anyFailureGivesTheWholeDefault_data() {
        QTest::addColumn<QByteArray>("data");
        // Starts from a config that differs from the default in two places, so a partial read
        // would show as a mismatch. Each row then breaks one field.
        QJsonObject changed = with(defaultJson(), "chat.model", "gpt-4o");
        changed = with(changed, "tools.contextWindow", 9000);
        // An undefined QJsonValue makes `with` remove the key, so required groups and fields are
        // tested by deleting them.
        QTest::newRow("no vision") << bytes(with(changed, "vision", QJsonValue()));
        QTest::newRow("no model") << bytes(with(changed, "chat.model", QJsonValue()));
        QTest::newRow("context window as text")
            << bytes(with(changed, "chat.contextWindow", "4000"));
        // 1.5 for an integer limit is refused, not truncated to 1.
        QTest::newRow("fractional limit") << bytes(with(changed, "tools.maxOutput", 1.5));
        QTest::newRow("temperature as text") << bytes(with(changed, "chat.temperature", "hot"));
        // Numbers a float cannot hold are refused like integers that do not fit.
        QTest::newRow("temperature 1e39") << bytes(with(changed, "chat.temperature", 1e39));
        QTest::newRow("temperature -1e39") << bytes(with(changed, "chat.temperature", -1e39));
        // 3.4028236e38 is just above the float maximum of about 3.40282347e38. The range check
        // must compare against that maximum exactly.
        QTest::newRow("temperature just past the float's largest")
            << bytes(with(changed, "chat.temperature", 3.4028236e38));
        QTest::newRow("presence penalty 1e300")
            << bytes(with(changed, "chat.presencePenalty", 1e300));
        QTest::newRow("tools temperature 1e39") << bytes(with(changed, "tools.temperature", 1e39));
        QTest::newRow("tools presence penalty -1e39")
            << bytes(with(changed, "tools.presencePenalty", -1e39));
        // Edits the raw text so the number appears as the literal 1e39. Only chat's contextWindow
        // is 4000 here, since tools' was set to 9000, so the temperature lands in the chat group
        // alone.
        QTest::newRow("temperature written as 1e39")
            << bytes(changed).replace("\"contextWindow\": 4000", "\"temperature\": 1e39, "
                                                                 "\"contextWindow\": 4000");
        // Five entries leave the last name without a value.
        QTest::newRow("odd options")
            << bytes(with(changed, "imageGeneration.options",
                          QJsonArray{"Style", "vivid", "Quality", "hd", "Image Size"}));
        QTest::newRow("unknown option")
            << bytes(with(changed, "imageGeneration.options", QJsonArray{"Colour", "red"}));
        QTest::newRow("option value a number")
            << bytes(with(changed, "imageGeneration.options", QJsonArray{"Style", 3}));
        QTest::newRow("disabled tool a number")
            << bytes(with(changed, "tools.disabledTools", QJsonArray{1}));
        // Input that is not a JSON object at all also gives the default.
        QTest::newRow("not JSON") << QByteArray("{not json");
        QTest::newRow("an array") << QByteArray("[]");
        QTest::newRow("empty") << QByteArray();
    }

    void anyFailureGivesTheWholeDefault() {
        QFETCH(QByteArray, data);
        QCOMPARE(ChatConfig::fromJsonData(data), ChatConfig::defaultConfig());
    }

    void absentDataGivesTheDefault() {
        // No data at all reads as the default, just like unreadable data.
        QCOMPARE(ChatConfig::fromJsonData(std::nullopt), ChatConfig::defaultConfig());
    }

    void effectiveLimits_data() {
        QTest::addColumn<qint64>("own");
        QTest::addColumn<qint64>("contextWindow");
        QTest::addColumn<qint64>("maxOutput");
        // A positive value of its own is used as is. Zero or a negative value falls back to the
        // model's limits, which are 128000 and 16384 for gpt-4o-mini.
        QTest::newRow("own value") << qint64(8000) << qint64(8000) << qint64(8000);
        QTest::newRow("zero") << qint64(0) << qint64(128000) << qint64(16384);
        QTest::newRow("negative") << qint64(-1) << qint64(128000) << qint64(16384);
    }

    void effectiveLimits() {
        QFETCH(qint64, own);
        QFETCH(qint64, contextWindow);
        QFETCH(qint64, maxOutput);
        ChatConfig::Chat chat;
        ChatConfig::Tools tools;
        // Chat and Tools both derive from BaseChatConfig, so one loop checks that both follow the
        // same rule.
        for (BaseChatConfig *group :
             {static_cast<BaseChatConfig *>(&chat), static_cast<BaseChatConfig *>(&tools)}) {
            group->model = QStringLiteral("gpt-4o-mini");
            group->contextWindow = own;
            group->maxOutput = own;
            QCOMPARE(group->effectiveContextWindow(), contextWindow);
            QCOMPARE(group->effectiveMaxOutput(), maxOutput);
        }
    }

    // The stored values are slider positions within the model's range.
    void requestOptionsUseTheModelsRange_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<std::optional<float>>("temperature");
        QTest::addColumn<std::optional<float>>("presencePenalty");
        QTest::addColumn<std::optional<float>>("sentTemperature");
        QTest::addColumn<std::optional<float>>("sentPresencePenalty");
        using F = std::optional<float>;
        // For gpt-4o the sent value is min + position × (max − min), with temperature from 0 to 2
        // and penalty from −2 to 2. Position 0.5 gives 1.0 and 0.0, and 0.75 gives 1.5 and −2 +
        // 0.75 × 4 = 1.0.
        QTest::newRow("OpenAI middle") << "gpt-4o" << F(0.5f) << F(0.5f) << F(1.0f) << F(0.0f);
        QTest::newRow("OpenAI ends") << "gpt-4o" << F(1.0f) << F(0.0f) << F(2.0f) << F(-2.0f);
        QTest::newRow("OpenAI three quarters")
            << "gpt-4o-mini" << F(0.75f) << F(0.75f) << F(1.5f) << F(1.0f);
        QTest::newRow("absent stays absent") << "gpt-4o" << F() << F() << F() << F();
        // Position 0.5 sends 0.5 as this model's temperature. The model takes no presence penalty,
        // so none is sent even though a position is stored.
        QTest::newRow("Anthropic range, no penalty")
            << "claude-3-opus-20240229" << F(0.5f) << F(0.5f) << F(0.5f) << F();
        // For a model without these options neither value is sent, whatever the stored positions.
        QTest::newRow("model without options") << "gpt-4-0613" << F(0.5f) << F(0.5f) << F() << F();
    }

    void requestOptionsUseTheModelsRange() {
        QFETCH(QString, model);
        QFETCH(std::optional<float>, temperature);
        QFETCH(std::optional<float>, presencePenalty);
        QFETCH(std::optional<float>, sentTemperature);
        QFETCH(std::optional<float>, sentPresencePenalty);
        ChatConfig config = ChatConfig::defaultConfig();
        // Set away from the default so the check below shows the vision setting is carried into
        // the service config.
        config.vision.preserveInContext = true;
        config.tools.model = model;
        // Only the tools group gets these values. With `true` as the Chat's third argument, the
        // sent values must follow that group.
        config.tools.temperature = temperature;
        config.tools.presencePenalty = presencePenalty;
        Chat chat(std::nullopt, config, true);
        const AIService::Config sent = chat.serviceConfig();
        QVERIFY(sent.visionPreserveInContext);
        QCOMPARE(sent.temperature, sentTemperature);
        QCOMPARE(sent.presencePenalty, sentPresencePenalty);
        // The stored configuration keeps the positions.
        QCOMPARE(chat.config().tools.temperature, temperature);
    }
};

// Runs under a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_ChatConfig)
#include "tst_ChatConfig.moc"
