#include "core/settings/AppSettings.h"
#include "core/settings/SimpleCryptable.h"
#include "support/TestMain.h"

#include "core/settings/KeyringWriter.h"
#include "core/settings/LockedKeyring.h"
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
    void typedKeyIsWrittenOnceTheEditIsDone_data();
    void typedKeyIsWrittenOnceTheEditIsDone();
    void editsWhileTheKeyringAsksGoIntoOneLaterWrite();
    void flushWaitsForTheKeyringAWhile_data();
    void flushWaitsForTheKeyringAWhile();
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

namespace {

// Types `text` into the provider's field one character after the other, a little faster than a
// quick typist.
void type(AppSettings &settings, Provider provider, const QString &text) {
    QString typed = settings.apiKeys().key(provider);
    for (const QChar c : text) {
        typed += c;
        settings.apiKeys().editKey(provider, typed);
        QTest::qWait(30);
    }
}

} // namespace

// A key goes to the keyring once its edit is done, not at every keystroke: typing pauses, or the
// edit is ended (the field left, "Continue", the quit).
void TestApiKeyStorage::typedKeyIsWrittenOnceTheEditIsDone_data() {
    QTest::addColumn<bool>("endedByPause");
    QTest::newRow("typing paused") << true;
    QTest::newRow("field left") << false;
}

void TestApiKeyStorage::typedKeyIsWrittenOnceTheEditIsDone() {
    QFETCH(bool, endedByPause);
    SettingsFixture fixture;
    MemorySecretStore stored;
    auto *keyring = new LockedKeyring(stored);
    keyring->answer(); // open: the writes go straight in
    AppSettings settings(fixture.newStore(), std::unique_ptr<SecretStore>(keyring));
    const QString key = QStringLiteral("sk-new-user-key");

    type(settings, Provider::groq, key);
    QCOMPARE(settings.apiKeys().groqApiKey(), key);
    QVERIFY(!settings.apiKeys().isSaved(Provider::groq));
    QCOMPARE(keyring->writes(), QStringList());
    if (endedByPause) {
        QTRY_COMPARE(keyring->writes(), QStringList{key});
    } else {
        settings.writeSecretsNow();
        QCOMPARE(keyring->writes(), QStringList{key});
    }
    QCOMPARE(stored.secret(groqEntry), key);
    QVERIFY(settings.apiKeys().isSaved(Provider::groq));
    // Nothing more follows, and the other providers' entries were not touched.
    QTest::qWait(int(KeyringWriter::typingPause.count()) + 200);
    QCOMPARE(keyring->writes(), QStringList{key});
    QVERIFY(!stored.contains(openAIEntry));
}

// While the keyring asks for its password nothing else is written: the edits made meanwhile go
// into one write after it, with the key as it stands then.
void TestApiKeyStorage::editsWhileTheKeyringAsksGoIntoOneLaterWrite() {
    SettingsFixture fixture;
    MemorySecretStore stored;
    auto *keyring = new LockedKeyring(stored);
    AppSettings settings(fixture.newStore(), std::unique_ptr<SecretStore>(keyring));

    type(settings, Provider::openAI, QStringLiteral("sk-n"));
    settings.writeSecretsNow();
    QCOMPARE(keyring->promptsOpen(), 1);
    type(settings, Provider::openAI, QStringLiteral("ew-user"));
    settings.writeSecretsNow();
    type(settings, Provider::anthropic, QStringLiteral("sk-ant"));
    type(settings, Provider::openAI, QStringLiteral("-key"));
    settings.writeSecretsNow();
    QTest::qWait(int(KeyringWriter::typingPause.count()) + 200);
    QCOMPARE(keyring->writes(), QStringList{QStringLiteral("sk-n")});
    QCOMPARE(settings.apiKeys().openAiApiKey(), QStringLiteral("sk-new-user-key"));

    keyring->answer();
    QTRY_COMPARE(stored.secret(openAIEntry), QStringLiteral("sk-new-user-key"));
    QTRY_COMPARE(stored.secret(anthropicEntry), QStringLiteral("sk-ant"));
    QCOMPARE(keyring->writes(),
             (QStringList{QStringLiteral("sk-n"), QStringLiteral("sk-new-user-key"),
                          QStringLiteral("sk-ant")}));
    QCOMPARE(keyring->mostPromptsOpenAtOnce(), 1);
    QVERIFY(settings.apiKeys().isSaved(Provider::openAI));
    QVERIFY(settings.apiKeys().isSaved(Provider::anthropic));
    QVERIFY(!settings.apiKeys().isSessionOnly(Provider::openAI));
}

// The quit writes what waits and waits for the keyring's answer, a while: a password window that
// nobody answers does not hold the quit, and the key then stayed for the session only.
void TestApiKeyStorage::flushWaitsForTheKeyringAWhile_data() {
    QTest::addColumn<bool>("answered");
    QTest::newRow("password given") << true;
    QTest::newRow("nobody answers") << false;
}

void TestApiKeyStorage::flushWaitsForTheKeyringAWhile() {
    QFETCH(bool, answered);
    SettingsFixture fixture;
    MemorySecretStore stored;
    auto *keyring = new LockedKeyring(stored);
    auto settings =
        std::make_unique<AppSettings>(fixture.newStore(), std::unique_ptr<SecretStore>(keyring));
    settings->apiKeys().editKey(Provider::google, QStringLiteral("AIza-typed"));
    if (answered)
        QTimer::singleShot(100, [keyring] { keyring->answer(); });

    QCOMPARE(QCoro::waitFor(settings->flushSecrets(std::chrono::milliseconds(600))), answered);
    QCOMPARE(keyring->writes(), QStringList{QStringLiteral("AIza-typed")});
    QCOMPARE(stored.contains(googleEntry), answered);
    QCOMPARE(settings->apiKeys().isSaved(Provider::google), answered);
    QCOMPARE(settings->apiKeys().googleApiKey(), QStringLiteral("AIza-typed"));
    QVERIFY(!fixture.raw().contains(googleEntry));
    // A write still waiting for the password ends with its keyring, at its next look.
    settings.reset();
    QTest::qWait(50);
}

QTEST_GUILESS_MAIN(TestApiKeyStorage)
#include "tst_ApiKeyStorage.moc"
