// The setting groups other than the keys: their keys, defaults and side effects.
#include "core/settings/AppSettings.h"

#include "core/settings/KeyringWriter.h"
#include "core/settings/NotificationCenter.h"
#include "core/settings/SecretStore.h"

#include <QPointer>

namespace {

// Every setting read here has a default, so a read always yields a value.
template<typename T> T read(const PersistablePropery<T> &setting) {
    // Falls back to T{} (false, 0, or an empty string or list) when the wrapped value comes back
    // empty; that fallback is not the default given to the property's constructor.
    return setting.wrappedValue().value_or(T{});
}

// Writes through setWrappedValue and emits the group's change signal, passed as a pointer to an
// AppSettings member, only when that call returns true. V is kept apart from T so a setter can
// hand over what setWrappedValue takes, such as the std::optional<QString> of setActiveDirectory
// and setShellPath.
template<typename T, typename V>
void write(PersistablePropery<T> &setting, const V &value, AppSettings &owner,
           void (AppSettings::*changed)()) {
    if (setting.setWrappedValue(value))
        emit(owner.*changed)();
}

} // namespace

using ColorTheme = AppSettings::ColorTheme;

// MARK: General

AppSettings::GeneralConfig::GeneralConfig(AppSettings &owner, QSettings *store)
    : m_owner(owner)
    , m_showDock(store, QStringLiteral("appConfig-showDock"), true)
    , m_runOnStartup(store, QStringLiteral("appConfig-runOnStartup"), false)
    , m_colorTheme(store, QStringLiteral("appConfig-colorTheme"), ColorTheme::system)
    , m_quickChatShortcut(store, QStringLiteral("appConfig-quickChatShortcut"),
                          QStringLiteral("cmd,shift,d"))
    , m_autoNewTempChat(store, QStringLiteral("appConfig-autoStartTempChat"), true) {}

bool AppSettings::GeneralConfig::showDock() const {
    return read(m_showDock);
}
void AppSettings::GeneralConfig::setShowDock(bool value) {
    // Takes effect at the next start, when the dock policy is applied.
    write(m_showDock, value, m_owner, &AppSettings::generalCofigChanged);
}

bool AppSettings::GeneralConfig::runOnStartup() const {
    return read(m_runOnStartup);
}
void AppSettings::GeneralConfig::setRunOnStartup(bool value) {
    write(m_runOnStartup, value, m_owner, &AppSettings::generalCofigChanged);
}

ColorTheme AppSettings::GeneralConfig::colorTheme() const {
    return read(m_colorTheme);
}
void AppSettings::GeneralConfig::setColorTheme(ColorTheme value) {
    write(m_colorTheme, value, m_owner, &AppSettings::generalCofigChanged);
    // Runs after the write and whether or not the value changed, so the theme is applied again
    // even when no signal was emitted.
    m_owner.applyColorTheme();
}

QString AppSettings::GeneralConfig::quickChatShortcut() const {
    return read(m_quickChatShortcut);
}
void AppSettings::GeneralConfig::setQuickChatShortcut(const QString &value) {
    write(m_quickChatShortcut, value, m_owner, &AppSettings::generalCofigChanged);
    // Posted even when nothing changed, with what the setting reads as now, so the shell
    // registers the hot key it will find stored.
    const auto current = m_quickChatShortcut.wrappedValue();
    // Uses wrappedValue rather than read(), so a setting holding nothing posts an invalid QVariant
    // instead of an empty string.
    NotificationCenter::defaultCenter().post(AppSettings::quickChatShortcutNotification,
                                             current ? QVariant(*current) : QVariant());
}

bool AppSettings::GeneralConfig::autoNewTempChat() const {
    return read(m_autoNewTempChat);
}
void AppSettings::GeneralConfig::setAutoNewTempChat(bool value) {
    write(m_autoNewTempChat, value, m_owner, &AppSettings::generalCofigChanged);
}

// MARK: Chat

AppSettings::ChatConfig::ChatConfig(AppSettings &owner, QSettings *store)
    : m_owner(owner)
    , m_model(store, QStringLiteral("appConfigChat-model"), QStringLiteral("gpt-4o-mini"))
    , m_contextWindow(store, QStringLiteral("appConfigChat-contextWindow"), 4000)
    , m_maxOutput(store, QStringLiteral("appConfigChat-maxOutput"), 0)
    , m_newTemporaryChat(store, QStringLiteral("appConfigChat-newTemporaryChat"), false)
    , m_disabledModels(store, QStringLiteral("appConfigChat-disabledModels"), QStringList()) {}

QString AppSettings::ChatConfig::model() const {
    return read(m_model);
}
// Stored as given; nothing here checks the name against disabledModels.
void AppSettings::ChatConfig::setModel(const QString &value) {
    write(m_model, value, m_owner, &AppSettings::chatConfigChanged);
}

qint64 AppSettings::ChatConfig::contextWindow() const {
    return read(m_contextWindow);
}
// No range check: zero or negative values are stored as given.
void AppSettings::ChatConfig::setContextWindow(qint64 value) {
    write(m_contextWindow, value, m_owner, &AppSettings::chatConfigChanged);
}

qint64 AppSettings::ChatConfig::maxOutput() const {
    return read(m_maxOutput);
}
void AppSettings::ChatConfig::setMaxOutput(qint64 value) {
    write(m_maxOutput, value, m_owner, &AppSettings::chatConfigChanged);
}

bool AppSettings::ChatConfig::newTemporaryChat() const {
    return read(m_newTemporaryChat);
}
void AppSettings::ChatConfig::setNewTemporaryChat(bool value) {
    write(m_newTemporaryChat, value, m_owner, &AppSettings::chatConfigChanged);
}

QStringList AppSettings::ChatConfig::disabledModels() const {
    return read(m_disabledModels);
}
// Replaces the whole list rather than adding or removing one name, so callers pass the full set.
void AppSettings::ChatConfig::setDisabledModels(const QStringList &value) {
    write(m_disabledModels, value, m_owner, &AppSettings::chatConfigChanged);
}

// MARK: Image generation

AppSettings::ImageGenerationConfig::ImageGenerationConfig(AppSettings &owner, QSettings *store)
    : m_owner(owner)
    , m_enabled(store, QStringLiteral("appConfigImageGeneration-enabled"), false)
    , m_model(store, QStringLiteral("appConfigImageGeneration-model"), QStringLiteral("dall-e-3"))
    , m_imageSize(store, QStringLiteral("appConfigImageGeneration-imageSize"),
                  QStringLiteral("1024x1024"))
    , m_imageStyle(store, QStringLiteral("appConfigImageGeneration-imageStyle"),
                   QStringLiteral("vivid"))
    , m_imageQuality(store, QStringLiteral("appConfigImageGeneration-imageQuality"),
                     QStringLiteral("standard")) {}

bool AppSettings::ImageGenerationConfig::enabled() const {
    return read(m_enabled);
}
void AppSettings::ImageGenerationConfig::setEnabled(bool value) {
    write(m_enabled, value, m_owner, &AppSettings::imageGenerationConfigChanged);
}

QString AppSettings::ImageGenerationConfig::model() const {
    return read(m_model);
}
void AppSettings::ImageGenerationConfig::setModel(const QString &value) {
    write(m_model, value, m_owner, &AppSettings::imageGenerationConfigChanged);
}

QString AppSettings::ImageGenerationConfig::imageSize() const {
    return read(m_imageSize);
}
// Kept as a free string like the default 1024x1024; nothing here checks its form.
void AppSettings::ImageGenerationConfig::setImageSize(const QString &value) {
    write(m_imageSize, value, m_owner, &AppSettings::imageGenerationConfigChanged);
}

QString AppSettings::ImageGenerationConfig::imageStyle() const {
    return read(m_imageStyle);
}
void AppSettings::ImageGenerationConfig::setImageStyle(const QString &value) {
    write(m_imageStyle, value, m_owner, &AppSettings::imageGenerationConfigChanged);
}

QString AppSettings::ImageGenerationConfig::imageQuality() const {
    return read(m_imageQuality);
}
void AppSettings::ImageGenerationConfig::setImageQuality(const QString &value) {
    write(m_imageQuality, value, m_owner, &AppSettings::imageGenerationConfigChanged);
}

// MARK: Vision

AppSettings::VisionConfig::VisionConfig(AppSettings &owner, QSettings *store)
    : m_owner(owner)
    , m_preserveInContext(store, QStringLiteral("appConfigVision-preserveInContext"), false) {}

bool AppSettings::VisionConfig::preserveInContext() const {
    return read(m_preserveInContext);
}
void AppSettings::VisionConfig::setPreserveInContext(bool value) {
    write(m_preserveInContext, value, m_owner, &AppSettings::visionConfigChanged);
}

// MARK: Tools

AppSettings::ToolsConfig::ToolsConfig(AppSettings &owner, QSettings *store)
    : m_owner(owner)
    , m_enabled(store, QStringLiteral("appConfigTools-enabled"), true)
    , m_model(store, QStringLiteral("appConfigTools-model"), QStringLiteral("gpt-4o-mini"))
    , m_contextWindow(store, QStringLiteral("appConfigTools-contextWindow"), 4000)
    , m_maxOutput(store, QStringLiteral("appConfigTools-maxOutput"), 0)
    , m_activeDirectory(store, QStringLiteral("appConfigTools-activeDirectory"))
    , m_shellPath(store, QStringLiteral("appConfigTools-shellPath"))
    , m_disabledTools(store, QStringLiteral("appConfigTools-disabledTools"), QStringList())
    , m_knowledgeWindow(store, QStringLiteral("appConfigTools-knowledgeWindow"), 3000)
    , m_allowLocalNetworkAccess(store, QStringLiteral("appConfigTools-allowLocalNetworkAccess"),
                                false) {}

bool AppSettings::ToolsConfig::allowLocalNetworkAccess() const {
    return read(m_allowLocalNetworkAccess);
}
void AppSettings::ToolsConfig::setAllowLocalNetworkAccess(bool value) {
    write(m_allowLocalNetworkAccess, value, m_owner, &AppSettings::toolsConfigChanged);
}

// Holds the token in memory and hands it to the keyring writer. A different token resets the
// session-only flag, so the token counts as kept until tokenWritten hears otherwise. It also bumps
// the revision, which makes a keyring read already under way discard its result. The write is
// scheduled even for the same token, so a token whose earlier write failed is tried again; an
// empty token makes the writer remove the entry.
void AppSettings::ToolsConfig::takeWebSearchToken(const QString &token) {
    if (m_webSearchToken != token) {
        m_webSearchToken = token;
        m_webSearchTokenSessionOnly = false;
        // For example, a load that started at revision 3 finds 4 after the user types, and leaves
        // the typed token in place.
        ++m_webSearchTokenRevision;
        emit m_owner.toolsConfigChanged();
    }
    m_owner.m_keyringWriter->schedule(webSearchTokenEntry, token);
}

// Skips the write when the token is unchanged and either is not marked session-only or is still
// queued or being written. The same token entered again while it is session-only and no write is
// pending goes through takeWebSearchToken, which retries the keyring write.
void AppSettings::ToolsConfig::editWebSearchToken(const QString &token) {
    if (m_webSearchToken == token &&
        (!m_webSearchTokenSessionOnly || m_owner.m_keyringWriter->isPending(webSearchTokenEntry)))
        return;
    takeWebSearchToken(token);
}

// Schedules the token and flushes the writer with a negative timeout, which waits however long the
// keyring takes. Returns false if the owner is gone when the flush ends. Otherwise it returns
// whether the token is not marked session-only at that point, a flag that tokenWritten sets from a
// write's outcome.
QCoro::Task<bool> AppSettings::ToolsConfig::saveWebSearchToken(QString token) {
    // Guarded because the owner's members are touched after the await, and the owner may be
    // destroyed meanwhile.
    QPointer<AppSettings> owner(&m_owner);
    takeWebSearchToken(token);
    co_await m_owner.m_keyringWriter->flush(std::chrono::milliseconds(-1));
    if (!owner)
        co_return false;
    co_return !m_webSearchTokenSessionOnly;
}

// Every answer updates the owner's keyring availability, even one for a token no longer held. The
// early return also skips an answer that already agrees with the flag, so no signal goes out for
// it. After typing a then b, a failed answer for a leaves b's flag alone.
void AppSettings::ToolsConfig::tokenWritten(const QString &token, bool ok) {
    m_owner.setKeyringAvailable(ok);
    // Only the answer for the token still held counts.
    if (token != m_webSearchToken || m_webSearchTokenSessionOnly == !ok)
        return;
    m_webSearchTokenSessionOnly = !ok;
    emit m_owner.toolsConfigChanged();
}

// Replaces the in-memory token with the keyring's copy. A missing entry or an unavailable keyring
// leaves the token and the session-only flag untouched, and a successful read sets only the token,
// not the flag or the revision.
QCoro::Task<> AppSettings::ToolsConfig::loadWebSearchToken() {
    QPointer<AppSettings> owner(&m_owner);
    const quint64 revision = m_webSearchTokenRevision;
    const auto result = co_await m_owner.m_secrets->read(webSearchTokenEntry);
    // A token entered while the keyring was being read wins over the one read.
    if (!owner || result.status != SecretStore::Status::ok || m_webSearchTokenRevision != revision)
        co_return;
    m_webSearchToken = result.secret;
    emit m_owner.toolsConfigChanged();
}

bool AppSettings::ToolsConfig::enabled() const {
    return read(m_enabled);
}
void AppSettings::ToolsConfig::setEnabled(bool value) {
    write(m_enabled, value, m_owner, &AppSettings::toolsConfigChanged);
}

QString AppSettings::ToolsConfig::model() const {
    return read(m_model);
}
void AppSettings::ToolsConfig::setModel(const QString &value) {
    write(m_model, value, m_owner, &AppSettings::toolsConfigChanged);
}

qint64 AppSettings::ToolsConfig::contextWindow() const {
    return read(m_contextWindow);
}
// No range check here, as in the chat group; zero and negative values are stored.
void AppSettings::ToolsConfig::setContextWindow(qint64 value) {
    write(m_contextWindow, value, m_owner, &AppSettings::toolsConfigChanged);
}

qint64 AppSettings::ToolsConfig::maxOutput() const {
    return read(m_maxOutput);
}
void AppSettings::ToolsConfig::setMaxOutput(qint64 value) {
    write(m_maxOutput, value, m_owner, &AppSettings::toolsConfigChanged);
}

// Returns the optional itself rather than read(), so a setting with nothing stored reads as
// nullopt, not an empty path.
std::optional<QString> AppSettings::ToolsConfig::activeDirectory() const {
    return m_activeDirectory.wrappedValue();
}
void AppSettings::ToolsConfig::setActiveDirectory(const std::optional<QString> &value) {
    write(m_activeDirectory, value, m_owner, &AppSettings::toolsConfigChanged);
}

std::optional<QString> AppSettings::ToolsConfig::shellPath() const {
    return m_shellPath.wrappedValue();
}
void AppSettings::ToolsConfig::setShellPath(const std::optional<QString> &value) {
    write(m_shellPath, value, m_owner, &AppSettings::toolsConfigChanged);
}

QStringList AppSettings::ToolsConfig::disabledTools() const {
    return read(m_disabledTools);
}
void AppSettings::ToolsConfig::setDisabledTools(const QStringList &value) {
    write(m_disabledTools, value, m_owner, &AppSettings::toolsConfigChanged);
}

qint64 AppSettings::ToolsConfig::knowledgeWindow() const {
    return read(m_knowledgeWindow);
}
// Same unchecked write as contextWindow.
void AppSettings::ToolsConfig::setKnowledgeWindow(qint64 value) {
    write(m_knowledgeWindow, value, m_owner, &AppSettings::toolsConfigChanged);
}
