#include "core/settings/AppSettings.h"
#include "core/settings/PersistablePropery.h"
#include "support/TestMain.h"

#include "core/settings/SettingsFixture.h"

#include <limits>

using ColorTheme = AppSettings::ColorTheme;

class TestPersistablePropery final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void storedFormIsTheJsonOfTheValue_data();
    void storedFormIsTheJsonOfTheValue();
    void storedValueSurvivesAReopenedFile();
    void undecodableDataPrintsOneLineAndReadsAsDefault_data();
    void undecodableDataPrintsOneLineAndReadsAsDefault();
    void dataOfAnotherKindReadsAsDefaultSilently();
    void equalWriteStoresNothing();
    void writingTheDefaultWhileNothingIsStoredStoresNothing();
    void absentIsStoredAsNullAndThenFailsToDecode();
    void listInAnotherOrderIsAChange();
    void withUndecodableDataWritingTheDefaultKeepsTheBadData();
};

template<typename T> static QByteArray storeAndRead(QSettings &store, const T &value) {
    PersistablePropery<T> setting(&store, QStringLiteral("k"), std::nullopt);
    setting.setWrappedValue(value);
    const auto readBack = setting.wrappedValue();
    if (!readBack || *readBack != value)
        return QByteArrayLiteral("<no round trip>");
    return store.value(QStringLiteral("k")).toByteArray();
}

void TestPersistablePropery::storedFormIsTheJsonOfTheValue_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("expected");
    // kind selects the value written, below.
    QTest::newRow("bool false (five bytes)") << 0 << QByteArray("false");
    QTest::newRow("bool true") << 1 << QByteArray("true");
    QTest::newRow("text") << 2 << QByteArray("\"gpt-4o\"");
    QTest::newRow("text with quote and unicode") << 3 << QByteArray("\"a\\\"b é\"");
    QTest::newRow("int") << 4 << QByteArray("8000");
    QTest::newRow("negative int") << 5 << QByteArray("-1");
    QTest::newRow("largest int") << 6 << QByteArray("9223372036854775807");
    QTest::newRow("list") << 7 << QByteArray("[\"a\",\"b\"]");
    QTest::newRow("empty list") << 8 << QByteArray("[]");
    QTest::newRow("theme") << 9 << QByteArray("\"dark\"");
    QTest::newRow("empty text") << 10 << QByteArray("\"\"");
}

void TestPersistablePropery::storedFormIsTheJsonOfTheValue() {
    QFETCH(int, kind);
    QFETCH(QByteArray, expected);
    SettingsFixture fixture;
    QSettings &store = fixture.raw();
    QByteArray stored;
    switch (kind) {
    case 0:
        stored = storeAndRead(store, false);
        break;
    case 1:
        stored = storeAndRead(store, true);
        break;
    case 2:
        stored = storeAndRead(store, QStringLiteral("gpt-4o"));
        break;
    case 3:
        stored = storeAndRead(store, QStringLiteral("a\"b é"));
        break;
    case 4:
        stored = storeAndRead(store, qint64(8000));
        break;
    case 5:
        stored = storeAndRead(store, qint64(-1));
        break;
    case 6:
        stored = storeAndRead(store, std::numeric_limits<qint64>::max());
        break;
    case 7:
        stored = storeAndRead(store, QStringList{"a", "b"});
        break;
    case 8:
        stored = storeAndRead(store, QStringList{});
        break;
    case 9:
        stored = storeAndRead(store, ColorTheme::dark);
        break;
    case 10:
        stored = storeAndRead(store, QString());
        break;
    }
    QCOMPARE(stored, expected);
}

void TestPersistablePropery::storedValueSurvivesAReopenedFile() {
    SettingsFixture fixture;
    {
        auto store = fixture.newStore();
        PersistablePropery<QStringList> list(
            store.get(), QStringLiteral("appConfigChat-disabledModels"), QStringList());
        list.setWrappedValue(QStringList{"gpt-4o", "llama3-8b-8192"});
        store->sync();
        QCOMPARE(store->status(), QSettings::NoError);
    }
    QSettings reopened(fixture.path(), QSettings::IniFormat);
    PersistablePropery<QStringList> list(&reopened, QStringLiteral("appConfigChat-disabledModels"),
                                         QStringList());
    QCOMPARE(list.wrappedValue(), QStringList({"gpt-4o", "llama3-8b-8192"}));
}

void TestPersistablePropery::undecodableDataPrintsOneLineAndReadsAsDefault_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("null as text") << "String" << QByteArray("null");
    QTest::newRow("number as text") << "String" << QByteArray("42");
    QTest::newRow("unquoted text") << "String" << QByteArray("gpt-4o");
    QTest::newRow("unterminated text") << "String" << QByteArray("\"gpt-4o");
    QTest::newRow("two values") << "String" << QByteArray("\"a\",\"b\"");
    QTest::newRow("empty data") << "String" << QByteArray("");
    QTest::newRow("text as bool") << "Bool" << QByteArray("\"true\"");
    QTest::newRow("number as bool") << "Bool" << QByteArray("1");
    QTest::newRow("fraction as int") << "Int" << QByteArray("1.5");
    QTest::newRow("text as int") << "Int" << QByteArray("\"4000\"");
    QTest::newRow("int out of range") << "Int" << QByteArray("1e30");
    QTest::newRow("list with a number") << "Array<String>" << QByteArray("[\"a\",1]");
    QTest::newRow("text as list") << "Array<String>" << QByteArray("\"a\"");
    QTest::newRow("unknown theme") << "ColorTheme" << QByteArray("\"blue\"");
    QTest::newRow("theme in other case") << "ColorTheme" << QByteArray("\"Dark\"");
    QTest::newRow("theme as number") << "ColorTheme" << QByteArray("1");
}

template<typename T> static bool readsAsDefault(QSettings &store, const T &defaultValue) {
    PersistablePropery<T> setting(&store, QStringLiteral("some-key"), defaultValue);
    return setting.wrappedValue() == defaultValue;
}

void TestPersistablePropery::undecodableDataPrintsOneLineAndReadsAsDefault() {
    QFETCH(QString, type);
    QFETCH(QByteArray, data);
    SettingsFixture fixture;
    QSettings &store = fixture.raw();
    store.setValue(QStringLiteral("some-key"), data);

    OutputCapture capture;
    bool isDefault = false;
    if (type == "String")
        isDefault = readsAsDefault(store, QStringLiteral("fallback"));
    else if (type == "Bool")
        isDefault = readsAsDefault(store, true);
    else if (type == "Int")
        isDefault = readsAsDefault(store, qint64(4000));
    else if (type == "Array<String>")
        isDefault = readsAsDefault(store, QStringList{"x"});
    else
        isDefault = readsAsDefault(store, ColorTheme::system);
    const QString output = capture.finish();

    QVERIFY(isDefault);
    const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    const QString prefix = QStringLiteral("Error decoding %1 for key some-key: ").arg(type);
    QVERIFY2(lines.first().startsWith(prefix), qPrintable(lines.first()));
    QVERIFY(lines.first().size() > prefix.size());
    // The data stays as it was.
    QCOMPARE(store.value(QStringLiteral("some-key")).toByteArray(), data);
}

void TestPersistablePropery::dataOfAnotherKindReadsAsDefaultSilently() {
    SettingsFixture fixture;
    QSettings &store = fixture.raw();
    // Neither the data the settings write nor text (a file edited by hand) but a number.
    store.setValue(QStringLiteral("appConfigChat-maxOutput"), 12);
    PersistablePropery<qint64> maxOutput(&store, QStringLiteral("appConfigChat-maxOutput"), 0);

    OutputCapture capture;
    QCOMPARE(maxOutput.wrappedValue(), std::optional<qint64>(0));
    QCOMPARE(capture.finish(), QString());
}

void TestPersistablePropery::equalWriteStoresNothing() {
    SettingsFixture fixture;
    QSettings &store = fixture.raw();
    // Stored with spacing the encoder would not write: any store would show in the bytes.
    const QByteArray spaced("[ \"a\" , \"b\" ]");
    store.setValue(QStringLiteral("list"), spaced);
    PersistablePropery<QStringList> list(&store, QStringLiteral("list"), QStringList());

    QVERIFY(!list.setWrappedValue(QStringList{"a", "b"}));
    QCOMPARE(store.value(QStringLiteral("list")).toByteArray(), spaced);

    QVERIFY(list.setWrappedValue(QStringList{"a", "c"}));
    QCOMPARE(store.value(QStringLiteral("list")).toByteArray(), QByteArray("[\"a\",\"c\"]"));
}

void TestPersistablePropery::writingTheDefaultWhileNothingIsStoredStoresNothing() {
    SettingsFixture fixture;
    QSettings &store = fixture.raw();
    PersistablePropery<qint64> window(&store, QStringLiteral("w"), 4000);
    PersistablePropery<QString> directory(&store, QStringLiteral("d"));

    QVERIFY(!window.setWrappedValue(4000));
    QVERIFY(!directory.setWrappedValue(std::nullopt));
    QVERIFY(!store.contains(QStringLiteral("w")));
    QVERIFY(!store.contains(QStringLiteral("d")));

    // So a later change of the built-in default changes the effective value.
    PersistablePropery<qint64> changedDefault(&store, QStringLiteral("w"), 8000);
    QCOMPARE(changedDefault.wrappedValue(), std::optional<qint64>(8000));
}

void TestPersistablePropery::absentIsStoredAsNullAndThenFailsToDecode() {
    SettingsFixture fixture;
    QSettings &store = fixture.raw();
    const QString key = QStringLiteral("appConfigTools-activeDirectory");
    PersistablePropery<QString> directory(&store, key);
    QVERIFY(directory.setWrappedValue(QStringLiteral("/home/me/project")));

    QVERIFY(directory.setWrappedValue(std::nullopt));
    QCOMPARE(store.value(key).toByteArray(), QByteArray("null"));

    OutputCapture capture;
    QCOMPARE(directory.wrappedValue(), std::nullopt);
    const QString output = capture.finish();
    QVERIFY2(output.startsWith("Error decoding String for key appConfigTools-activeDirectory: "),
             qPrintable(output));
}

void TestPersistablePropery::listInAnotherOrderIsAChange() {
    SettingsFixture fixture;
    QSettings &store = fixture.raw();
    PersistablePropery<QStringList> list(&store, QStringLiteral("l"), QStringList());
    QVERIFY(list.setWrappedValue(QStringList{"a", "b"}));
    QVERIFY(list.setWrappedValue(QStringList{"b", "a"}));
    QCOMPARE(store.value(QStringLiteral("l")).toByteArray(), QByteArray("[\"b\",\"a\"]"));
}

void TestPersistablePropery::withUndecodableDataWritingTheDefaultKeepsTheBadData() {
    SettingsFixture fixture;
    QSettings &store = fixture.raw();
    const QString key = QStringLiteral("appConfig-colorTheme");
    store.setValue(key, QByteArray("\"purple\""));
    PersistablePropery<ColorTheme> theme(&store, key, ColorTheme::system);

    {
        OutputCapture capture;
        QVERIFY(!theme.setWrappedValue(ColorTheme::system));
        const QString output = capture.finish();
        // The comparison read reports the bad data.
        QVERIFY2(output.startsWith("Error decoding ColorTheme for key appConfig-colorTheme: "),
                 qPrintable(output));
    }
    QCOMPARE(store.value(key).toByteArray(), QByteArray("\"purple\""));

    {
        OutputCapture capture;
        QVERIFY(theme.setWrappedValue(ColorTheme::light));
        capture.finish();
    }
    QCOMPARE(store.value(key).toByteArray(), QByteArray("\"light\""));
    OutputCapture capture;
    QCOMPARE(theme.wrappedValue(), std::optional<ColorTheme>(ColorTheme::light));
    QCOMPARE(capture.finish(), QString());
}

QTEST_GUILESS_MAIN(TestPersistablePropery)
#include "tst_PersistablePropery.moc"
