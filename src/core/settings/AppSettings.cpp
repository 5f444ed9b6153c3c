#include "core/settings/AppSettings.h"

#include "core/settings/KeychainSecretStore.h"
#include "core/settings/KeyringWriter.h"
#include "core/settings/MemorySecretStore.h"
#include "core/settings/UserDefaultsStore.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QEvent>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>

namespace {

AppSettings::DockVisibilityHook &dockVisibilityHook() {
    static AppSettings::DockVisibilityHook hook;
    return hook;
}

AppSettings::AppearanceHook &appearanceHook() {
    static AppSettings::AppearanceHook hook;
    return hook;
}

} // namespace

QString AppSettings::rawValue(ColorTheme theme) {
    switch (theme) {
    case ColorTheme::light:
        return QStringLiteral("light");
    case ColorTheme::dark:
        return QStringLiteral("dark");
    case ColorTheme::system:
        break;
    }
    return QStringLiteral("system");
}

std::optional<AppSettings::ColorTheme> AppSettings::colorThemeFromRawValue(const QString &raw) {
    for (ColorTheme theme : {ColorTheme::system, ColorTheme::light, ColorTheme::dark}) {
        if (raw == rawValue(theme))
            return theme;
    }
    return std::nullopt;
}

AppSettings &AppSettings::shared() {
    // Made once, safely against concurrent first use, and kept until the process ends.
    static AppSettings *const instance = [] {
        // Tests never touch the user's keyring.
        std::unique_ptr<SecretStore> secrets;
        if (QStandardPaths::isTestModeEnabled())
            secrets = std::make_unique<MemorySecretStore>();
        else
            secrets = std::make_unique<KeychainSecretStore>();
        std::unique_ptr<QSettings> store = UserDefaultsStore::open();
        auto *settings = new AppSettings(std::move(store), std::move(secrets));
        // Signals, keyring jobs and the store's delayed writes belong to the main thread,
        // whoever asks first; the object is never destroyed, so the store is written out
        // before the application quits.
        if (auto *app = QCoreApplication::instance()) {
            settings->moveToThread(app->thread());
            settings->m_store->moveToThread(app->thread());
            QObject::connect(app, &QCoreApplication::aboutToQuit, settings,
                             [settings] { settings->m_store->sync(); });
        }
        QMetaObject::invokeMethod(
            settings, [settings] { QCoro::connect(settings->loadApiKeys(), settings, [] {}); },
            Qt::QueuedConnection);
        return settings;
    }();
    return *instance;
}

AppSettings::AppSettings(std::unique_ptr<QSettings> store, std::unique_ptr<SecretStore> secrets,
                         QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_secrets(std::move(secrets))
    , m_keyringWriter(std::make_unique<KeyringWriter>(*m_secrets, this)) {
    QSettings *settings = m_store.get();
    m_apiKeys.reset(new APIKeys(*this, settings));
    connect(m_keyringWriter.get(), &KeyringWriter::written, this,
            [this](const QString &name, const QString &secret, SecretStore::Status status) {
                const bool ok = status == SecretStore::Status::ok;
                if (name == ToolsConfig::webSearchTokenEntry)
                    m_toolsConfig->tokenWritten(secret, ok);
                else
                    m_apiKeys->keyWritten(name, secret, ok);
            });
    m_generalCofig.reset(new GeneralConfig(*this, settings));
    m_chatConfig.reset(new ChatConfig(*this, settings));
    m_imageGenerationConfig.reset(new ImageGenerationConfig(*this, settings));
    m_visionConfig.reset(new VisionConfig(*this, settings));
    m_toolsConfig.reset(new ToolsConfig(*this, settings));
    // The store asks itself to write out on the next turn of the event loop after a change; the
    // filter makes that write and checks it.
    m_store->installEventFilter(this);
    m_lastWhole = storeContent();
    applyDockVisibility();
    applyColorTheme();
}

AppSettings::~AppSettings() = default;

void AppSettings::writeSecretsNow() {
    m_keyringWriter->writeNow();
}

QCoro::Task<bool> AppSettings::flushSecrets(std::chrono::milliseconds timeout) {
    return m_keyringWriter->flush(timeout);
}

bool AppSettings::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_store.get() && event->type() == QEvent::UpdateRequest) {
        writeOut();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void AppSettings::writeOut() {
    m_store->sync();
    // A QSettings keeps the first error it met for its whole life, so the store itself cannot
    // say whether this write went through. A new object over the same file shares the store's
    // unwritten changes and tries them again as it opens: its status is the outcome of now.
    const QSettings current(m_store->fileName(), m_store->format());
    const bool failing = current.status() == QSettings::AccessError;
    const bool startedFailing = failing && !m_writeFailing;
    m_writeFailing = failing;
    if (failing)
        holdEveryValueForTheNextWrite(startedFailing);
    m_lastWhole = storeContent();
    if (startedFailing)
        emit writeFailed(m_store->fileName());
}

void AppSettings::noteRemoved(const QString &key) {
    m_lastWhole.remove(key);
}

QHash<QString, QVariant> AppSettings::storeContent() const {
    QHash<QString, QVariant> content;
    const QStringList keys = m_store->allKeys();
    for (const QString &key : keys)
        content.insert(key, m_store->value(key));
    return content;
}

void AppSettings::holdEveryValueForTheNextWrite(bool startedFailing) {
    // A QSettings writes only the keys changed since its last good write over what it last read
    // from the file. While the file cannot be written, what it read is no longer safe: when the
    // file comes back missing (a folder in its place is removed), it counts as deleted behind the
    // program's back, and the next write would hold the changes made meanwhile alone; a file it
    // cannot read back makes it forget what it had read. So, as writing starts to fail, every
    // value is set again as a change of its own, which lasts until a write succeeds; whatever
    // was forgotten, then or later, comes back from the last whole view. A key the program
    // removed meanwhile has left that view and stays out.
    const QHash<QString, QVariant> now = storeContent();
    for (auto it = m_lastWhole.cbegin(); it != m_lastWhole.cend(); ++it)
        if (!now.contains(it.key()))
            m_store->setValue(it.key(), it.value());
    if (startedFailing)
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            m_store->setValue(it.key(), it.value());
}

void AppSettings::setDockVisibilityHook(DockVisibilityHook hook) {
    dockVisibilityHook() = std::move(hook);
}

void AppSettings::setAppearanceHook(AppearanceHook hook) {
    appearanceHook() = std::move(hook);
}

void AppSettings::applyDockVisibility() const {
    const bool showDock = m_generalCofig->showDock();
    if (const auto &hook = dockVisibilityHook())
        hook(showDock);
}

void AppSettings::applyColorTheme() const {
    const ColorTheme theme = m_generalCofig->colorTheme();
    if (const auto &hook = appearanceHook())
        hook(theme);
}

void AppSettings::setKeyringAvailable(bool available) {
    if (m_keyringAvailable == available)
        return;
    m_keyringAvailable = available;
    emit keyringAvailableChanged();
}

QCoro::Task<> AppSettings::loadApiKeys() {
    if (m_apiKeysState == LoadState::loaded)
        co_return;
    if (m_apiKeysState == LoadState::loading) {
        co_await qCoro(this, &AppSettings::apiKeysLoadFinished);
        co_return;
    }
    m_apiKeysState = LoadState::loading;
    QPointer<AppSettings> self(this);
    for (const auto provider : APIKeys::providers) {
        co_await m_apiKeys->loadFromKeyring(provider);
        if (!self)
            co_return;
    }
    co_await m_toolsConfig->loadWebSearchToken();
    if (!self)
        co_return;
    m_apiKeysState = LoadState::loaded;
    emit apiKeysLoadFinished();
}
