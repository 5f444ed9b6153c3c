#include "core/settings/AppSettings.h"
#include "core/settings/SimpleCryptable.h"
#include "support/TestMain.h"

#include "core/settings/SettingsFixture.h"

#include <QCoroTimer>

using Provider = AppSettings::APIKeys::Provider;

namespace {

const QString openAIEntry = QStringLiteral("appConfig-openAIApiSecured");
const QString groqEntry = QStringLiteral("appConfig-groqApiKeySecured");
const QString googleEntry = QStringLiteral("appConfig-googleApiKeySecured");
const QString anthropicEntry = QStringLiteral("appConfig-anthropicApiKeySecured");

QByteArray storedForm(const QString &plain) {
    return '"' + SimpleCryptable::scramble(plain).toLatin1() + '"';
}

// A keyring that answers after a while, as a real one does.
class SlowSecretStore final : public SecretStore {
public:
    explicit SlowSecretStore(MemorySecretStore *target)
        : m_target(target) {}
    QCoro::Task<ReadResult> read(QString name) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        co_return co_await m_target->read(name);
    }
    QCoro::Task<Status> write(QString name, QString secret) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        co_return co_await m_target->write(name, secret);
    }
    QCoro::Task<Status> remove(QString name) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        co_return co_await m_target->remove(name);
    }

private:
    MemorySecretStore *m_target;
};

} // namespace

class TestApiKeyStorage final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void migrationMovesStoredKeysIntoTheKeyring();
    void migrationWithoutKeyringKeepsTheStoredForm();
    void storedFormThatDoesNotUnscrambleIsNotMigrated();
    void savedKeyIsInMemoryAtOnceAndInTheKeyringLater();
    void emptyKeyRemovesTheEntry();
    void saveWithoutKeyringKeepsTheKeyForTheSessionOnly();
    void saveRemovesALeftoverStoredForm();
    void keyEnteredWhileLoadingWins();
    void decodeFailuresNeverPrintAKey();
};

void TestApiKeyStorage::migrationMovesStoredKeysIntoTheKeyring() {
    SettingsFixture fixture;
    MemorySecretStore keyring;
    fixture.raw().setValue(openAIEntry, storedForm("sk-open"));
    fixture.raw().setValue(anthropicEntry, storedForm("sk-ant-ключ"));

    auto settings = fixture.newSettings(&keyring);
    QCoro::waitFor(settings->loadApiKeys());

    QCOMPARE(keyring.secret(openAIEntry), QStringLiteral("sk-open"));
    QCOMPARE(keyring.secret(anthropicEntry), QStringLiteral("sk-ant-ключ"));
    QVERIFY(!keyring.contains(groqEntry));
    QVERIFY(!keyring.contains(googleEntry));
    QVERIFY(!fixture.raw().contains(openAIEntry));
    QVERIFY(!fixture.raw().contains(anthropicEntry));
    QVERIFY(settings->apiKeysLoaded());
    QVERIFY(settings->keyringAvailable());
    QVERIFY(settings->apiKeys().isSaved(Provider::openAI));
    QCOMPARE(settings->apiKeys().openAiApiKey(), QStringLiteral("sk-open"));

    // The next start finds the keys in the keyring alone.
    settings.reset();
    auto next = fixture.newSettings(&keyring);
    QCOMPARE(next->apiKeys().openAiApiKey(), QString());
    QCoro::waitFor(next->loadApiKeys());
    QCOMPARE(next->apiKeys().openAiApiKey(), QStringLiteral("sk-open"));
    QCOMPARE(next->apiKeys().anthropicApiKey(), QStringLiteral("sk-ant-ключ"));
    QCOMPARE(next->apiKeys().groqApiKey(), QString());
    QVERIFY(next->apiKeys().isSaved(Provider::anthropic));
}

void TestApiKeyStorage::migrationWithoutKeyringKeepsTheStoredForm() {
    SettingsFixture fixture;
    MemorySecretStore keyring;
    keyring.setAvailable(false);
    fixture.raw().setValue(groqEntry, storedForm("gsk_groq"));

    auto settings = fixture.newSettings(&keyring);
    QSignalSpy availability(settings.get(), &AppSettings::keyringAvailableChanged);
    QCoro::waitFor(settings->loadApiKeys());

    QVERIFY(!settings->keyringAvailable());
    QCOMPARE(availability.count(), 1);
    // Usable for this session; the stored form waits for a start that reaches a keyring.
    QCOMPARE(settings->apiKeys().groqApiKey(), QStringLiteral("gsk_groq"));
    QVERIFY(!settings->apiKeys().isSaved(Provider::groq));
    QCOMPARE(fixture.raw().value(groqEntry).toByteArray(), storedForm("gsk_groq"));

    keyring.setAvailable(true);
    auto next = fixture.newSettings(&keyring);
    QCoro::waitFor(next->loadApiKeys());
    QCOMPARE(keyring.secret(groqEntry), QStringLiteral("gsk_groq"));
    QVERIFY(!fixture.raw().contains(groqEntry));
}

void TestApiKeyStorage::storedFormThatDoesNotUnscrambleIsNotMigrated() {
    SettingsFixture fixture;
    MemorySecretStore keyring;
    QCoro::waitFor(keyring.write(googleEntry, QStringLiteral("AIza-from-keyring")));
    fixture.raw().setValue(googleEntry, QByteArray("\"not base64!\""));

    auto settings = fixture.newSettings(&keyring);
    QCOMPARE(settings->apiKeys().googleApiKey(), QString());
    QCoro::waitFor(settings->loadApiKeys());
    QCOMPARE(keyring.secret(googleEntry), QStringLiteral("AIza-from-keyring"));
    QCOMPARE(settings->apiKeys().googleApiKey(), QStringLiteral("AIza-from-keyring"));
}

void TestApiKeyStorage::savedKeyIsInMemoryAtOnceAndInTheKeyringLater() {
    SettingsFixture fixture;
    MemorySecretStore keyring;
    auto settings = std::make_unique<AppSettings>(fixture.newStore(),
                                                  std::make_unique<SlowSecretStore>(&keyring));
    QCoro::waitFor(settings->loadApiKeys());

    auto saving = settings->apiKeys().saveKey(Provider::openAI, QStringLiteral("sk-new"));
    QCOMPARE(settings->apiKeys().openAiApiKey(), QStringLiteral("sk-new"));
    QVERIFY(!settings->apiKeys().isSaved(Provider::openAI));
    QVERIFY(!keyring.contains(openAIEntry));

    QVERIFY(QCoro::waitFor(saving));
    QCOMPARE(keyring.secret(openAIEntry), QStringLiteral("sk-new"));
    QVERIFY(settings->apiKeys().isSaved(Provider::openAI));
    QVERIFY(!fixture.raw().contains(openAIEntry));
}

void TestApiKeyStorage::emptyKeyRemovesTheEntry() {
    SettingsFixture fixture;
    MemorySecretStore keyring;
    auto settings = fixture.newSettings(&keyring);
    QVERIFY(QCoro::waitFor(settings->apiKeys().saveKey(Provider::groq, QStringLiteral("gsk"))));
    QVERIFY(keyring.contains(groqEntry));
    QVERIFY(QCoro::waitFor(settings->apiKeys().saveKey(Provider::groq, QString())));
    QVERIFY(!keyring.contains(groqEntry));
    QCOMPARE(settings->apiKeys().groqApiKey(), QString());
}

void TestApiKeyStorage::saveWithoutKeyringKeepsTheKeyForTheSessionOnly() {
    SettingsFixture fixture;
    MemorySecretStore keyring;
    keyring.setAvailable(false);
    auto settings = fixture.newSettings(&keyring);

    QVERIFY(!QCoro::waitFor(
        settings->apiKeys().saveKey(Provider::anthropic, QStringLiteral("sk-ant-session"))));
    QCOMPARE(settings->apiKeys().anthropicApiKey(), QStringLiteral("sk-ant-session"));
    QVERIFY(!settings->apiKeys().isSaved(Provider::anthropic));
    QVERIFY(!settings->keyringAvailable());

    // Never a file in the keyring's place.
    fixture.raw().sync();
    QFile file(fixture.path());
    if (file.open(QIODevice::ReadOnly))
        QVERIFY(!file.readAll().contains("sk-ant-session"));
    QVERIFY(!fixture.raw().contains(anthropicEntry));

    // Once the keyring answers again, saving works and the state says so.
    keyring.setAvailable(true);
    QVERIFY(QCoro::waitFor(
        settings->apiKeys().saveKey(Provider::anthropic, QStringLiteral("sk-ant-session"))));
    QVERIFY(settings->keyringAvailable());
    QVERIFY(settings->apiKeys().isSaved(Provider::anthropic));
}

void TestApiKeyStorage::saveRemovesALeftoverStoredForm() {
    // A stored form left behind (no keyring at the last start) must not replace a key saved
    // since when the next start migrates it.
    SettingsFixture fixture;
    MemorySecretStore keyring;
    keyring.setAvailable(false);
    fixture.raw().setValue(openAIEntry, storedForm("sk-old"));
    auto settings = fixture.newSettings(&keyring);
    QCoro::waitFor(settings->loadApiKeys());
    keyring.setAvailable(true);
    QVERIFY(
        QCoro::waitFor(settings->apiKeys().saveKey(Provider::openAI, QStringLiteral("sk-new"))));
    QVERIFY(!fixture.raw().contains(openAIEntry));

    auto next = fixture.newSettings(&keyring);
    QCoro::waitFor(next->loadApiKeys());
    QCOMPARE(next->apiKeys().openAiApiKey(), QStringLiteral("sk-new"));
}

void TestApiKeyStorage::keyEnteredWhileLoadingWins() {
    SettingsFixture fixture;
    MemorySecretStore keyring;
    QCoro::waitFor(keyring.write(openAIEntry, QStringLiteral("sk-stored")));
    QCoro::waitFor(keyring.write(groqEntry, QStringLiteral("gsk-stored")));
    auto settings = std::make_unique<AppSettings>(fixture.newStore(),
                                                  std::make_unique<SlowSecretStore>(&keyring));
    auto loading = settings->loadApiKeys();
    settings->apiKeys().setOpenAiApiKey(QStringLiteral("sk-typed"));
    // A second load waits for the first rather than reading again.
    QCoro::waitFor(settings->loadApiKeys());
    QVERIFY(settings->apiKeysLoaded());
    QCoro::waitFor(loading);

    QCOMPARE(settings->apiKeys().openAiApiKey(), QStringLiteral("sk-typed"));
    QVERIFY(!settings->apiKeys().isSaved(Provider::openAI));
    QCOMPARE(settings->apiKeys().groqApiKey(), QStringLiteral("gsk-stored"));
}

void TestApiKeyStorage::decodeFailuresNeverPrintAKey() {
    const QString sample = QStringLiteral("sk-SAMPLE-7f3a9c2e1b5d4f60a8");
    const QByteArray sampleBytes = sample.toUtf8();
    SettingsFixture fixture;
    MemorySecretStore keyring;
    QSettings &raw = fixture.raw();
    raw.setValue(openAIEntry, storedForm(sample));             // migrates
    raw.setValue(groqEntry, sampleBytes);                      // not JSON
    raw.setValue(googleEntry, '"' + sampleBytes);              // unterminated text
    raw.setValue(anthropicEntry, "[\"" + sampleBytes + "\"]"); // wrong type
    raw.setValue(QStringLiteral("appConfigTools-activeDirectory"),
                 "{\"k\":\"" + sampleBytes + "\"}");
    raw.setValue(QStringLiteral("appConfig-colorTheme"), '"' + sampleBytes + '"');

    OutputCapture capture;
    {
        auto settings = fixture.newSettings(&keyring);
        QCoro::waitFor(settings->loadApiKeys());
        settings->toolsConfig().activeDirectory();
        settings->generalCofig().colorTheme();
        QCoro::waitFor(settings->apiKeys().saveKey(Provider::groq, sample));
        keyring.setAvailable(false);
        QCoro::waitFor(settings->apiKeys().saveKey(Provider::google, sample));
        qWarning() << "settings test marker";
    }
    const QString output = capture.finish();

    // The failures were met and reported...
    QVERIFY2(output.contains("Error decoding String for key appConfig-groqApiKeySecured: "),
             qPrintable(output));
    QVERIFY(output.contains("Error decoding String for key appConfig-googleApiKeySecured: "));
    QVERIFY(output.contains("Error decoding String for key appConfig-anthropicApiKeySecured: "));
    QVERIFY(output.contains("Error decoding String for key appConfigTools-activeDirectory: "));
    QVERIFY(output.contains("Error decoding ColorTheme for key appConfig-colorTheme: "));
    QVERIFY(output.contains("settings test marker"));
    // ...and neither the key, a piece of it, nor its stored form was printed.
    QVERIFY(!output.contains(sample));
    QVERIFY(!output.contains(QStringLiteral("7f3a9c2e")));
    QVERIFY(!output.contains(SimpleCryptable::scramble(sample)));
}

QTEST_GUILESS_MAIN(TestApiKeyStorage)
#include "tst_ApiKeyStorage.moc"
