#include "core/settings/AppSettings.h"
#include "core/settings/KeychainSecretStore.h"
#include "core/settings/SimpleCryptable.h"
#include "support/TestMain.h"

#include "core/settings/SettingsFixture.h"

#include <QDir>

using Provider = AppSettings::APIKeys::Provider;

// The real keyring, once. Runs only inside the test harness's private D-Bus session, whose
// keyring lives in a temporary data folder; anywhere else it would touch the user's keyring.
class TestKeychainSecretStore final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void migrationThroughTheDesktopKeyring();

private:
    const QString m_service = QStringLiteral("Tavrin-test");
    const QString m_entry = AppSettings::APIKeys::storedKey(Provider::openAI);
};

void TestKeychainSecretStore::initTestCase() {
    TAVRIN_TEST_INIT();
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || dataHome.isEmpty() ||
        !QDir::cleanPath(dataHome).startsWith(QDir::cleanPath(QDir::tempPath()) + '/'))
        QSKIP("No private keyring session (run through scripts/run-tests.sh)");

    KeychainSecretStore probe(m_service);
    if (QCoro::waitFor(probe.write(QStringLiteral("probe"), QStringLiteral("x"))) !=
        SecretStore::Status::ok)
        QSKIP("The desktop keyring cannot be reached here");
    QCoro::waitFor(probe.remove(QStringLiteral("probe")));
}

void TestKeychainSecretStore::cleanupTestCase() {
    KeychainSecretStore store(m_service);
    QCoro::waitFor(store.remove(m_entry));
}

void TestKeychainSecretStore::migrationThroughTheDesktopKeyring() {
    SettingsFixture fixture;
    fixture.raw().setValue(m_entry,
                           '"' + SimpleCryptable::scramble("sk-real-ключ").toLatin1() + '"');
    {
        AppSettings settings(fixture.newStore(), std::make_unique<KeychainSecretStore>(m_service));
        QCoro::waitFor(settings.loadApiKeys());
        QVERIFY(settings.keyringAvailable());
        QVERIFY(settings.apiKeys().isSaved(Provider::openAI));
    }
    QVERIFY(!fixture.raw().contains(m_entry));

    KeychainSecretStore store(m_service);
    const auto read = QCoro::waitFor(store.read(m_entry));
    QCOMPARE(read.status, SecretStore::Status::ok);
    QCOMPARE(read.secret, QStringLiteral("sk-real-ключ"));

    AppSettings next(fixture.newStore(), std::make_unique<KeychainSecretStore>(m_service));
    QCoro::waitFor(next.loadApiKeys());
    QCOMPARE(next.apiKeys().openAiApiKey(), QStringLiteral("sk-real-ключ"));

    QVERIFY(QCoro::waitFor(next.apiKeys().saveKey(Provider::openAI, QString())));
    QCOMPARE(QCoro::waitFor(store.read(m_entry)).status, SecretStore::Status::notFound);
}

QTEST_GUILESS_MAIN(TestKeychainSecretStore)
#include "tst_KeychainSecretStore.moc"
