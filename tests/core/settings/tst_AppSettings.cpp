#include "core/settings/AppSettings.h"
#include "core/settings/NotificationCenter.h"
#include "core/settings/SimpleCryptable.h"
#include "support/TestMain.h"

#include "core/settings/SettingsFixture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

using ColorTheme = AppSettings::ColorTheme;

namespace {

// Values cross the table as their JSON form, so that one row serves every type.
QJsonValue toJson(bool value) {
    return value;
}
QJsonValue toJson(qint64 value) {
    return value;
}
QJsonValue toJson(const QString &value) {
    return value;
}
QJsonValue toJson(const QStringList &value) {
    return QJsonArray::fromStringList(value);
}
QJsonValue toJson(ColorTheme value) {
    return AppSettings::rawValue(value);
}
QJsonValue toJson(const std::optional<QString> &value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

template<typename T> T fromJson(const QJsonValue &json) {
    if constexpr (std::is_same_v<T, bool>)
        return json.toBool();
    else if constexpr (std::is_same_v<T, qint64>)
        return json.toInteger();
    else if constexpr (std::is_same_v<T, QString>)
        return json.toString();
    else if constexpr (std::is_same_v<T, QStringList>)
        return json.toVariant().toStringList();
    else if constexpr (std::is_same_v<T, ColorTheme>)
        return *AppSettings::colorThemeFromRawValue(json.toString());
    else
        return json.isNull() ? std::optional<QString>() : std::optional<QString>(json.toString());
}

QByteArray jsonText(const QJsonValue &value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QJsonValue parseJson(const QByteArray &text) {
    return QJsonDocument::fromJson('[' + text + ']').array().first();
}

struct SettingCase {
    const char *name;
    QString key;
    QString typeName;
    QByteArray defaultJson; // "null": no default
    QByteArray otherJson;   // a value other than the default
    std::function<QJsonValue(const AppSettings &)> read;
    std::function<void(AppSettings &, const QJsonValue &)> write;
};

#define SETTING(group, getter, setter, key, type, def, other)                                      \
    SettingCase {                                                                                  \
#group "." #getter, QStringLiteral(key), QStringLiteral(type), def, other,                 \
            [](const AppSettings &s) { return toJson(s.group().getter()); },                       \
            [](AppSettings &s, const QJsonValue &v) {                                              \
                s.group().setter(fromJson<std::decay_t<decltype(s.group().getter())>>(v));         \
            }       \
    }

const std::vector<SettingCase> &settingCases() {
    static const std::vector<SettingCase> cases{
        SETTING(generalCofig, showDock, setShowDock, "appConfig-showDock", "Bool", "true", "false"),
        SETTING(generalCofig, runOnStartup, setRunOnStartup, "appConfig-runOnStartup", "Bool",
                "false", "true"),
        SETTING(generalCofig, colorTheme, setColorTheme, "appConfig-colorTheme", "ColorTheme",
                "\"system\"", "\"dark\""),
        SETTING(generalCofig, quickChatShortcut, setQuickChatShortcut,
                "appConfig-quickChatShortcut", "String", "\"cmd,shift,d\"", "\"ctrl,alt,space\""),
        SETTING(generalCofig, autoNewTempChat, setAutoNewTempChat, "appConfig-autoStartTempChat",
                "Bool", "true", "false"),
        SETTING(apiKeys, openAIApiSecured, setOpenAIApiSecured, "appConfig-openAIApiSecured",
                "String", "null", "\"AAAA\""),
        SETTING(apiKeys, groqApiKeySecured, setGroqApiKeySecured, "appConfig-groqApiKeySecured",
                "String", "null", "\"AAAA\""),
        SETTING(apiKeys, googleApiKeySecured, setGoogleApiKeySecured,
                "appConfig-googleApiKeySecured", "String", "null", "\"AAAA\""),
        SETTING(apiKeys, anthropicApiKeySecured, setAnthropicApiKeySecured,
                "appConfig-anthropicApiKeySecured", "String", "null", "\"AAAA\""),
        SETTING(chatConfig, model, setModel, "appConfigChat-model", "String", "\"gpt-4o-mini\"",
                "\"gpt-4o\""),
        SETTING(chatConfig, contextWindow, setContextWindow, "appConfigChat-contextWindow", "Int",
                "4000", "8000"),
        SETTING(chatConfig, maxOutput, setMaxOutput, "appConfigChat-maxOutput", "Int", "0", "-1"),
        SETTING(chatConfig, newTemporaryChat, setNewTemporaryChat, "appConfigChat-newTemporaryChat",
                "Bool", "false", "true"),
        SETTING(chatConfig, disabledModels, setDisabledModels, "appConfigChat-disabledModels",
                "Array<String>", "[]", "[\"gpt-4o\",\"gemma-7b-it\"]"),
        SETTING(imageGenerationConfig, enabled, setEnabled, "appConfigImageGeneration-enabled",
                "Bool", "false", "true"),
        SETTING(imageGenerationConfig, model, setModel, "appConfigImageGeneration-model", "String",
                "\"dall-e-3\"", "\"dall-e-2\""),
        SETTING(imageGenerationConfig, imageSize, setImageSize,
                "appConfigImageGeneration-imageSize", "String", "\"1024x1024\"", "\"512x512\""),
        SETTING(imageGenerationConfig, imageStyle, setImageStyle,
                "appConfigImageGeneration-imageStyle", "String", "\"vivid\"", "\"natural\""),
        SETTING(imageGenerationConfig, imageQuality, setImageQuality,
                "appConfigImageGeneration-imageQuality", "String", "\"standard\"", "\"hd\""),
        SETTING(visionConfig, preserveInContext, setPreserveInContext,
                "appConfigVision-preserveInContext", "Bool", "false", "true"),
        SETTING(toolsConfig, enabled, setEnabled, "appConfigTools-enabled", "Bool", "true",
                "false"),
        SETTING(toolsConfig, model, setModel, "appConfigTools-model", "String", "\"gpt-4o-mini\"",
                "\"claude-3-haiku-20240307\""),
        SETTING(toolsConfig, contextWindow, setContextWindow, "appConfigTools-contextWindow", "Int",
                "4000", "16000"),
        SETTING(toolsConfig, maxOutput, setMaxOutput, "appConfigTools-maxOutput", "Int", "0",
                "2048"),
        SETTING(toolsConfig, activeDirectory, setActiveDirectory, "appConfigTools-activeDirectory",
                "String", "null", "\"/home/me/project\""),
        SETTING(toolsConfig, shellPath, setShellPath, "appConfigTools-shellPath", "String", "null",
                "\"/usr/bin:/bin\""),
        SETTING(toolsConfig, disabledTools, setDisabledTools, "appConfigTools-disabledTools",
                "Array<String>", "[]", "[\"terminal\"]"),
        SETTING(toolsConfig, knowledgeWindow, setKnowledgeWindow, "appConfigTools-knowledgeWindow",
                "Int", "3000", "6000"),
    };
    return cases;
}

// Counts the group signals of one settings object.
void connectChangeCounter(AppSettings &settings, int &count) {
    for (auto signal : {&AppSettings::apiKeysChanged, &AppSettings::generalCofigChanged,
                        &AppSettings::chatConfigChanged, &AppSettings::imageGenerationConfigChanged,
                        &AppSettings::visionConfigChanged, &AppSettings::toolsConfigChanged})
        QObject::connect(&settings, signal, &settings, [&count] { ++count; });
}

} // namespace

class TestAppSettings final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }
    void cleanup() {
        AppSettings::setAppearanceHook({});
        AppSettings::setDockVisibilityHook({});
    }

    void everySetting_data();
    void everySetting();
    void everySettingCountsOnce();
    void freshSettingsHaveNoKey();
    void handWrittenSettingReadsAsWritten_data();
    void handWrittenSettingReadsAsWritten();
    void hasAnyKeyNeedsTwoCharacters_data();
    void hasAnyKeyNeedsTwoCharacters();
    void storedKeysAreUnscrambledAtCreation();
    void storedKeyThatIsNotBase64LeavesThePlainKeyEmpty();
    void dockPolicyIsAppliedOnlyAtCreation();
    void themeIsAppliedAtCreationAndAtOnceOnWrite();
    void shortcutWritePostsEvenWhenUnchanged();
    void groupOfAWrittenSettingIsSignalled();
    void scramblingKeyIsASetting();
    void sharedIsOneObjectOverTestSettings();
};

void TestAppSettings::everySetting_data() {
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(settingCases().size()); ++i)
        QTest::newRow(settingCases()[i].name) << i;
}

void TestAppSettings::everySetting() {
    QFETCH(int, row);
    const SettingCase &c = settingCases()[row];
    SettingsFixture fixture;
    auto settings = fixture.newSettings();
    QSettings &raw = fixture.raw();

    // Fresh: the default, nothing stored.
    QCOMPARE(jsonText(c.read(*settings)), c.defaultJson);
    QVERIFY(!raw.contains(c.key));

    // Writing the default stores nothing.
    c.write(*settings, parseJson(c.defaultJson));
    QVERIFY(!raw.contains(c.key));

    // Another value is stored as its JSON text under the key, and read back.
    c.write(*settings, parseJson(c.otherJson));
    QCOMPARE(raw.value(c.key).toByteArray(), c.otherJson);
    QCOMPARE(jsonText(c.read(*settings)), c.otherJson);

    // An equal write stores nothing: the spaced form planted here would be replaced.
    const QByteArray spaced = ' ' + c.otherJson + ' ';
    raw.setValue(c.key, spaced);
    c.write(*settings, parseJson(c.otherJson));
    QCOMPARE(raw.value(c.key).toByteArray(), spaced);

    // Data that does not decode reads as the default after one line naming type and key.
    raw.setValue(c.key, QByteArray("{not json"));
    OutputCapture capture;
    const QByteArray read = jsonText(c.read(*settings));
    const QString output = capture.finish();
    QCOMPARE(read, c.defaultJson);
    const QString prefix = QStringLiteral("Error decoding %1 for key %2: ").arg(c.typeName, c.key);
    QVERIFY2(output.startsWith(prefix) && output.count('\n') == 1, qPrintable(output));
}

void TestAppSettings::everySettingCountsOnce() {
    // The table holds each key once, and every key of the settings file comes from the table.
    QSet<QString> keys;
    for (const auto &c : settingCases())
        keys.insert(c.key);
    QCOMPARE(keys.size(), int(settingCases().size()));
    QCOMPARE(keys.size(), 28);

    SettingsFixture fixture;
    auto settings = fixture.newSettings();
    for (const auto &c : settingCases())
        c.write(*settings, parseJson(c.otherJson));
    const QStringList written = fixture.raw().allKeys();
    QCOMPARE(QSet<QString>(written.cbegin(), written.cend()), keys);
}

// A setting written into the file by hand, with Tavrin not running, as plain text: the file
// holds text there, where the settings write data. It reads as the JSON it spells.
void TestAppSettings::handWrittenSettingReadsAsWritten_data() {
    QTest::addColumn<QByteArray>("line"); // under [General]
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("read");
    const QString localNetwork = QStringLiteral("appConfigTools-allowLocalNetworkAccess");
    QTest::newRow("local network, as the README says")
        << QByteArray("appConfigTools-allowLocalNetworkAccess=true") << localNetwork
        << QByteArray("true");
    QTest::newRow("local network, spaced")
        << QByteArray("appConfigTools-allowLocalNetworkAccess = true") << localNetwork
        << QByteArray("true");
    QTest::newRow("local network, as the settings write it")
        << QByteArray("appConfigTools-allowLocalNetworkAccess=@ByteArray(true)") << localNetwork
        << QByteArray("true");
    QTest::newRow("a switch off") << QByteArray("appConfig-showDock=false")
                                  << QStringLiteral("appConfig-showDock") << QByteArray("false");
    QTest::newRow("a limit") << QByteArray("appConfigChat-contextWindow=8000")
                             << QStringLiteral("appConfigChat-contextWindow") << QByteArray("8000");
    // Text that spells no value of the setting's kind reads as the default, as bad data does.
    QTest::newRow("local network, yes") << QByteArray("appConfigTools-allowLocalNetworkAccess=yes")
                                        << localNetwork << QByteArray("false");
}

void TestAppSettings::handWrittenSettingReadsAsWritten() {
    QFETCH(QByteArray, line);
    QFETCH(QString, key);
    QFETCH(QByteArray, read);
    SettingsFixture fixture;
    {
        QFile file(fixture.path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\n" + line + "\n");
    }
    auto settings = fixture.newSettings();
    OutputCapture capture; // a line that does not read says so on the output
    QJsonValue value;
    if (key == QStringLiteral("appConfigTools-allowLocalNetworkAccess")) {
        value = settings->toolsConfig().allowLocalNetworkAccess();
    } else {
        for (const auto &c : settingCases())
            if (c.key == key)
                value = c.read(*settings);
    }
    capture.finish();
    QCOMPARE(jsonText(value), read);
}

void TestAppSettings::freshSettingsHaveNoKey() {
    SettingsFixture fixture;
    auto settings = fixture.newSettings();
    QVERIFY(!settings->apiKeys().hasAnyKey());
    for (const auto provider : AppSettings::APIKeys::providers)
        QCOMPARE(settings->apiKeys().key(provider), QString());
}

void TestAppSettings::hasAnyKeyNeedsTwoCharacters_data() {
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("hasAnyKey");
    QTest::newRow("one character") << 0 << "x" << false;
    QTest::newRow("two characters") << 0 << "xy" << true;
    QTest::newRow("groq, two") << 1 << "xy" << true;
    QTest::newRow("google, two") << 2 << "xy" << true;
    QTest::newRow("anthropic, two") << 3 << "xy" << true;
    QTest::newRow("anthropic, one") << 3 << "é" << false;
    QTest::newRow("two spaces") << 2 << "  " << true;
    QTest::newRow("one emoji (two UTF-16 units)") << 0 << "🔑" << false;
    QTest::newRow("letter and combining accent") << 1 << "e\u0301" << false;
    QTest::newRow("two emoji") << 1 << "🔑🔑" << true;
}

void TestAppSettings::hasAnyKeyNeedsTwoCharacters() {
    QFETCH(int, provider);
    QFETCH(QString, key);
    QFETCH(bool, hasAnyKey);
    SettingsFixture fixture;
    auto settings = fixture.newSettings();
    settings->apiKeys().setKey(AppSettings::APIKeys::providers[provider], key);
    QCOMPARE(settings->apiKeys().hasAnyKey(), hasAnyKey);
}

void TestAppSettings::storedKeysAreUnscrambledAtCreation() {
    SettingsFixture fixture;
    QSettings &raw = fixture.raw();
    const auto stored = [](const QString &plain) {
        return '"' + SimpleCryptable::scramble(plain).toLatin1() + '"';
    };
    raw.setValue(QStringLiteral("appConfig-openAIApiSecured"), stored("sk-open"));
    raw.setValue(QStringLiteral("appConfig-groqApiKeySecured"), stored("gsk_groq"));
    raw.setValue(QStringLiteral("appConfig-googleApiKeySecured"), stored("AIza-google"));
    raw.setValue(QStringLiteral("appConfig-anthropicApiKeySecured"), stored("sk-ant-ü"));

    auto settings = fixture.newSettings();
    const auto &keys = settings->apiKeys();
    QCOMPARE(keys.openAiApiKey(), QStringLiteral("sk-open"));
    QCOMPARE(keys.groqApiKey(), QStringLiteral("gsk_groq"));
    QCOMPARE(keys.googleApiKey(), QStringLiteral("AIza-google"));
    QCOMPARE(keys.anthropicApiKey(), QStringLiteral("sk-ant-ü"));
    QVERIFY(keys.hasAnyKey());
}

void TestAppSettings::storedKeyThatIsNotBase64LeavesThePlainKeyEmpty() {
    SettingsFixture fixture;
    fixture.raw().setValue(QStringLiteral("appConfig-openAIApiSecured"),
                           QByteArray("\"not base64!\""));
    OutputCapture capture;
    auto settings = fixture.newSettings();
    QCOMPARE(capture.finish(), QString());
    QCOMPARE(settings->apiKeys().openAiApiKey(), QString());
    QVERIFY(!settings->apiKeys().hasAnyKey());
}

void TestAppSettings::dockPolicyIsAppliedOnlyAtCreation() {
    QList<bool> applied;
    AppSettings::setDockVisibilityHook([&applied](bool show) { applied.append(show); });
    SettingsFixture fixture;
    {
        auto settings = fixture.newSettings();
        QCOMPARE(applied, QList<bool>{true});
        settings->generalCofig().setShowDock(false);
        QCOMPARE(applied, QList<bool>{true});
    }
    // The next start applies what was stored.
    auto settings = fixture.newSettings();
    QCOMPARE(applied, (QList<bool>{true, false}));
}

void TestAppSettings::themeIsAppliedAtCreationAndAtOnceOnWrite() {
    QList<ColorTheme> applied;
    AppSettings::setAppearanceHook([&applied](ColorTheme theme) { applied.append(theme); });
    SettingsFixture fixture;
    fixture.raw().setValue(QStringLiteral("appConfig-colorTheme"), QByteArray("\"light\""));
    auto settings = fixture.newSettings();
    QCOMPARE(applied, QList<ColorTheme>{ColorTheme::light});
    settings->generalCofig().setColorTheme(ColorTheme::dark);
    QCOMPARE(applied, (QList<ColorTheme>{ColorTheme::light, ColorTheme::dark}));
}

void TestAppSettings::shortcutWritePostsEvenWhenUnchanged() {
    SettingsFixture fixture;
    auto settings = fixture.newSettings();
    QList<QVariant> posted;
    auto connection = connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted,
                              this, [&posted](const QString &name, const QVariant &object) {
                                  if (name == "AppSettings-QuickChatShortcut")
                                      posted.append(object);
                              });

    settings->generalCofig().setQuickChatShortcut(QStringLiteral("cmd,shift,d"));
    QVERIFY(!fixture.raw().contains(QStringLiteral("appConfig-quickChatShortcut")));
    settings->generalCofig().setQuickChatShortcut(QStringLiteral("ctrl,alt,k"));
    settings->generalCofig().setQuickChatShortcut(QStringLiteral("ctrl,alt,k"));
    disconnect(connection);

    QCOMPARE(posted, (QList<QVariant>{QStringLiteral("cmd,shift,d"), QStringLiteral("ctrl,alt,k"),
                                      QStringLiteral("ctrl,alt,k")}));
}

void TestAppSettings::groupOfAWrittenSettingIsSignalled() {
    SettingsFixture fixture;
    auto settings = fixture.newSettings();
    QSignalSpy tools(settings.get(), &AppSettings::toolsConfigChanged);
    QSignalSpy keys(settings.get(), &AppSettings::apiKeysChanged);
    int all = 0;
    connectChangeCounter(*settings, all);

    settings->toolsConfig().setKnowledgeWindow(3000); // the default: nothing stored
    QCOMPARE(all, 0);
    settings->toolsConfig().setKnowledgeWindow(5000);
    QCOMPARE(tools.count(), 1);
    settings->apiKeys().setOpenAiApiKey(QStringLiteral("sk-1"));
    settings->apiKeys().setOpenAiApiKey(QStringLiteral("sk-1"));
    QCOMPARE(keys.count(), 1);
    QCOMPARE(all, 2);
}

void TestAppSettings::scramblingKeyIsASetting() {
    SettingsFixture fixture;
    auto settings = fixture.newSettings();
    auto &keys = settings->apiKeys();
    QCOMPARE(keys.scramblingKey(), SimpleCryptable::defaultKey);
    QCOMPARE(keys.scramble(QStringLiteral("sk-abc")), SimpleCryptable::scramble("sk-abc"));

    const QString other = QStringLiteral("0123456789abcdefghijABCDEFGHIJkl");
    keys.setScramblingKey(other);
    QCOMPARE(keys.scramblingKey(), other);
    QCOMPARE(keys.unscramble(SimpleCryptable::scramble("sk-abc", other)), QStringLiteral("sk-abc"));

    // A stored key scrambling is not defined for falls back to the built-in one.
    fixture.raw().setValue(QStringLiteral("appConfig-scramblingKey"), QByteArray("\"short\""));
    QCOMPARE(keys.scramblingKey(), SimpleCryptable::defaultKey);
}

void TestAppSettings::sharedIsOneObjectOverTestSettings() {
    AppSettings &shared = AppSettings::shared();
    QCOMPARE(&AppSettings::shared(), &shared);
    // Test mode: nothing of the user's is read; fresh settings show the defaults.
    QCOMPARE(shared.chatConfig().model(), QStringLiteral("gpt-4o-mini"));
    QCOMPARE(shared.toolsConfig().activeDirectory(), std::nullopt);
    QCOMPARE(shared.toolsConfig().knowledgeWindow(), 3000);
}

QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_AppSettings.moc"
