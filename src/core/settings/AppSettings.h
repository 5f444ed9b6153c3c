#pragma once

#include "core/settings/PersistablePropery.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class KeyringWriter;
class QSettings;
class SecretStore;

// The one store of the application's settings. Every setting is read from the settings store on
// each access (nothing is cached) except the provider keys, which live in memory and in the
// desktop keyring. Views observe the group signals; a group signal is emitted whenever a setting
// of that group is stored or, for the keys, whenever a key held in memory changes.
class AppSettings final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool keyringAvailable READ keyringAvailable NOTIFY keyringAvailableChanged)

public:
    enum class ColorTheme { system, light, dark };
    Q_ENUM(ColorTheme)

    static QString rawValue(ColorTheme theme);
    static std::optional<ColorTheme> colorThemeFromRawValue(const QString &raw);

    class APIKeys;
    class GeneralConfig;
    class ChatConfig;
    class ImageGenerationConfig;
    class VisionConfig;
    class ToolsConfig;

    // The application's instance, made on first use. In QStandardPaths test mode it keeps its
    // settings in the test configuration folder and its keys in memory only.
    static AppSettings &shared();

    // An instance over the given store and keyring; used by shared() and by tests.
    AppSettings(std::unique_ptr<QSettings> store, std::unique_ptr<SecretStore> secrets,
                QObject *parent = nullptr);
    ~AppSettings() override;

    APIKeys &apiKeys() { return *m_apiKeys; }
    const APIKeys &apiKeys() const { return *m_apiKeys; }
    GeneralConfig &generalCofig() { return *m_generalCofig; }
    const GeneralConfig &generalCofig() const { return *m_generalCofig; }
    ChatConfig &chatConfig() { return *m_chatConfig; }
    const ChatConfig &chatConfig() const { return *m_chatConfig; }
    ImageGenerationConfig &imageGenerationConfig() { return *m_imageGenerationConfig; }
    const ImageGenerationConfig &imageGenerationConfig() const { return *m_imageGenerationConfig; }
    VisionConfig &visionConfig() { return *m_visionConfig; }
    const VisionConfig &visionConfig() const { return *m_visionConfig; }
    ToolsConfig &toolsConfig() { return *m_toolsConfig; }
    const ToolsConfig &toolsConfig() const { return *m_toolsConfig; }

    // Called by the constructor only: the dock policy is therefore applied at start-up alone,
    // the appearance at start-up and on every theme write.
    void applyDockVisibility() const;
    void applyColorTheme() const;

    // Platform hooks the application layer installs before the first use of shared(); the
    // headless library has no windows of its own to change.
    using DockVisibilityHook = std::function<void(bool showDock)>;
    using AppearanceHook = std::function<void(ColorTheme theme)>;
    static void setDockVisibilityHook(DockVisibilityHook hook);
    static void setAppearanceHook(AppearanceHook hook);

    // Fills the keys held in memory from the keyring, moving any scrambled key still kept in the
    // settings into the keyring first. Runs once; later calls wait for the first to finish.
    QCoro::Task<> loadApiKeys();
    bool apiKeysLoaded() const { return m_apiKeysState == LoadState::loaded; }

    // False once the keyring could not be reached: keys entered since are kept for this
    // session only.
    bool keyringAvailable() const { return m_keyringAvailable; }

    // An edit of a key or token is done (the field was left, the user goes on): what waits for
    // the keyring is written now.
    void writeSecretsNow();
    // Writes what waits for the keyring and returns once it answered for all of it, or false
    // when `timeout` passed first (a keyring asking for its password that nobody answers).
    QCoro::Task<bool> flushSecrets(std::chrono::milliseconds timeout);

    static inline const QString quickChatShortcutNotification =
        QStringLiteral("AppSettings-QuickChatShortcut");

    // Writes the settings file now and checks that it was written (see writeFailed). Changes
    // made through the settings are written this way on the next turn of the event loop, several
    // changes in one write; code that writes the same file through a QSettings of its own calls
    // this after its change.
    void writeOut();
    // Code that removes a key from the file through a QSettings of its own says so here (before
    // writeOut()), so that what a failed write makes the settings put back leaves that key out.
    void noteRemoved(const QString &key);

signals:
    void apiKeysChanged();
    void generalCofigChanged();
    void chatConfigChanged();
    void imageGenerationConfigChanged();
    void visionConfigChanged();
    void toolsConfigChanged();
    void keyringAvailableChanged();
    void apiKeysLoadFinished();
    // The settings file could not be written: changes made since the last good write are kept
    // in memory only. Emitted when writing starts to fail, not again while it keeps failing;
    // again after a write succeeded in between. Nothing kept in memory is lost meanwhile: the
    // first good write after the failures holds every setting, not only those changed since.
    void writeFailed(const QString &filePath);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class LoadState { idle, loading, loaded };

    void setKeyringAvailable(bool available);
    QHash<QString, QVariant> storeContent() const;
    void holdEveryValueForTheNextWrite(bool startedFailing);

    std::unique_ptr<QSettings> m_store;
    std::unique_ptr<SecretStore> m_secrets;
    // Every write to the keyring goes through it, so the keyring asks one thing at a time.
    std::unique_ptr<KeyringWriter> m_keyringWriter;
    std::unique_ptr<APIKeys> m_apiKeys;
    std::unique_ptr<GeneralConfig> m_generalCofig;
    std::unique_ptr<ChatConfig> m_chatConfig;
    std::unique_ptr<ImageGenerationConfig> m_imageGenerationConfig;
    std::unique_ptr<VisionConfig> m_visionConfig;
    std::unique_ptr<ToolsConfig> m_toolsConfig;
    LoadState m_apiKeysState = LoadState::idle;
    bool m_keyringAvailable = true;
    bool m_writeFailing = false;
    // Every key and value of the file as last seen whole: after the last write, good or put
    // right, or as read at creation.
    QHash<QString, QVariant> m_lastWhole;
};

// The provider keys. The plain keys live in memory; saveKey() also writes them to the desktop
// keyring, under the entry names that once held their scrambled form in the settings.
class AppSettings::APIKeys final {
public:
    enum class Provider { openAI, groq, google, anthropic };
    static constexpr std::array<Provider, 4> providers{Provider::openAI, Provider::groq,
                                                       Provider::google, Provider::anthropic};

    // Settings key of the scrambled form and keyring entry name of a provider's key.
    static QString storedKey(Provider provider);

    // The scrambled forms kept in the settings by earlier versions. Read only to move a key into
    // the keyring; a value written here is moved there at the next start.
    std::optional<QString> openAIApiSecured() const;
    void setOpenAIApiSecured(const std::optional<QString> &value);
    std::optional<QString> groqApiKeySecured() const;
    void setGroqApiKeySecured(const std::optional<QString> &value);
    std::optional<QString> googleApiKeySecured() const;
    void setGoogleApiKeySecured(const std::optional<QString> &value);
    std::optional<QString> anthropicApiKeySecured() const;
    void setAnthropicApiKeySecured(const std::optional<QString> &value);

    // The plain keys, in memory only; setting one stores nothing by itself.
    QString openAiApiKey() const { return key(Provider::openAI); }
    void setOpenAiApiKey(const QString &key) { setKey(Provider::openAI, key); }
    QString groqApiKey() const { return key(Provider::groq); }
    void setGroqApiKey(const QString &key) { setKey(Provider::groq, key); }
    QString googleApiKey() const { return key(Provider::google); }
    void setGoogleApiKey(const QString &key) { setKey(Provider::google, key); }
    QString anthropicApiKey() const { return key(Provider::anthropic); }
    void setAnthropicApiKey(const QString &key) { setKey(Provider::anthropic, key); }

    QString key(Provider provider) const;
    void setKey(Provider provider, const QString &key);

    // True when one of the plain keys has more than one character.
    bool hasAnyKey() const;

    // Sets the plain key at once, then writes it to the keyring (an empty key removes the
    // entry). Yields whether the keyring took it; if not, the key is kept for this session only.
    QCoro::Task<bool> saveKey(Provider provider, QString key);

    // A key being typed: set at once in memory, written to the keyring once the edit is done
    // (typing pauses, or AppSettings::writeSecretsNow()), one keyring write at a time.
    void editKey(Provider provider, const QString &key);

    // Whether the keyring holds the key now in memory (false: kept for this session only).
    bool isSaved(Provider provider) const;
    // Whether the keyring refused the key now in memory: it is kept for this session only.
    bool isSessionOnly(Provider provider) const;

    // The scrambling of the stored form, with the key kept in the settings.
    QString scramblingKey() const;
    void setScramblingKey(const QString &key);
    QString scramble(const QString &text) const;
    QString unscramble(const QString &text) const;

private:
    friend class AppSettings;
    APIKeys(AppSettings &owner, QSettings *store);

    struct Entry {
        PersistablePropery<QString> secured;
        QString plain;
        bool saved = false;
        bool sessionOnly = false;
        quint64 revision = 0; // bumped by every change of the plain key
    };

    Entry &entry(Provider provider) { return m_entries[static_cast<int>(provider)]; }
    const Entry &entry(Provider provider) const { return m_entries[static_cast<int>(provider)]; }
    void storeSecured(Provider provider, const std::optional<QString> &value);
    QCoro::Task<> loadFromKeyring(Provider provider);
    void keyWritten(const QString &name, const QString &secret, bool ok);

    AppSettings &m_owner;
    QSettings *m_store;
    PersistablePropery<QString> m_scramblingKey;
    std::array<Entry, 4> m_entries;
};

// General behaviour of the application.
class AppSettings::GeneralConfig final {
public:
    bool showDock() const;
    void setShowDock(bool value);
    bool runOnStartup() const;
    void setRunOnStartup(bool value);
    ColorTheme colorTheme() const;
    void setColorTheme(ColorTheme value); // applies the appearance at once
    QString quickChatShortcut() const;
    void setQuickChatShortcut(const QString &value); // posts the shortcut notification
    bool autoNewTempChat() const;
    void setAutoNewTempChat(bool value);

private:
    friend class AppSettings;
    GeneralConfig(AppSettings &owner, QSettings *store);

    AppSettings &m_owner;
    PersistablePropery<bool> m_showDock;
    PersistablePropery<bool> m_runOnStartup;
    PersistablePropery<ColorTheme> m_colorTheme;
    PersistablePropery<QString> m_quickChatShortcut;
    PersistablePropery<bool> m_autoNewTempChat;
};

// The chat defaults of a new chat, the new-chat mode and the models switched off.
class AppSettings::ChatConfig final {
public:
    QString model() const;
    void setModel(const QString &value);
    qint64 contextWindow() const;
    void setContextWindow(qint64 value);
    qint64 maxOutput() const;
    void setMaxOutput(qint64 value);
    bool newTemporaryChat() const;
    void setNewTemporaryChat(bool value);
    QStringList disabledModels() const;
    void setDisabledModels(const QStringList &value);

private:
    friend class AppSettings;
    ChatConfig(AppSettings &owner, QSettings *store);

    AppSettings &m_owner;
    PersistablePropery<QString> m_model;
    PersistablePropery<qint64> m_contextWindow;
    PersistablePropery<qint64> m_maxOutput;
    PersistablePropery<bool> m_newTemporaryChat;
    PersistablePropery<QStringList> m_disabledModels;
};

// The image-generation defaults of a new chat.
class AppSettings::ImageGenerationConfig final {
public:
    bool enabled() const;
    void setEnabled(bool value);
    QString model() const;
    void setModel(const QString &value);
    QString imageSize() const;
    void setImageSize(const QString &value);
    QString imageStyle() const;
    void setImageStyle(const QString &value);
    QString imageQuality() const;
    void setImageQuality(const QString &value);

private:
    friend class AppSettings;
    ImageGenerationConfig(AppSettings &owner, QSettings *store);

    AppSettings &m_owner;
    PersistablePropery<bool> m_enabled;
    PersistablePropery<QString> m_model;
    PersistablePropery<QString> m_imageSize;
    PersistablePropery<QString> m_imageStyle;
    PersistablePropery<QString> m_imageQuality;
};

// The vision default of a new chat.
class AppSettings::VisionConfig final {
public:
    bool preserveInContext() const;
    void setPreserveInContext(bool value);

private:
    friend class AppSettings;
    VisionConfig(AppSettings &owner, QSettings *store);

    AppSettings &m_owner;
    PersistablePropery<bool> m_preserveInContext;
};

// The tools defaults of a new chat.
class AppSettings::ToolsConfig final {
public:
    bool enabled() const;
    void setEnabled(bool value);
    QString model() const;
    void setModel(const QString &value);
    qint64 contextWindow() const;
    void setContextWindow(qint64 value);
    qint64 maxOutput() const;
    void setMaxOutput(qint64 value);
    std::optional<QString> activeDirectory() const;
    void setActiveDirectory(const std::optional<QString> &value);
    std::optional<QString> shellPath() const;
    void setShellPath(const std::optional<QString> &value);
    QStringList disabledTools() const;
    void setDisabledTools(const QStringList &value);
    qint64 knowledgeWindow() const;
    void setKnowledgeWindow(qint64 value);

    // Whether tools that fetch web pages may reach loopback, link-local and private-network
    // addresses (off: only public hosts).
    bool allowLocalNetworkAccess() const;
    void setAllowLocalNetworkAccess(bool value);

    // The web-search service's subscription token: in memory, kept in the keyring like the
    // provider keys, never in the settings file. Empty when none was entered.
    QString webSearchToken() const { return m_webSearchToken; }
    // Sets it at once and writes it to the keyring (empty removes the entry); yields whether the
    // keyring took it.
    QCoro::Task<bool> saveWebSearchToken(QString token);
    // A token being typed: set at once, written to the keyring once the edit is done, as the
    // provider keys are (APIKeys::editKey).
    void editWebSearchToken(const QString &token);
    // Whether the keyring refused the token now held: it is kept for this session only.
    bool isWebSearchTokenSessionOnly() const { return m_webSearchTokenSessionOnly; }

    // The keyring entry of the token.
    static inline const QString webSearchTokenEntry = QStringLiteral("toolsConfig-webSearchToken");

private:
    friend class AppSettings;
    ToolsConfig(AppSettings &owner, QSettings *store);
    QCoro::Task<> loadWebSearchToken();
    // Holds `token` at once and has the keyring writer write it.
    void takeWebSearchToken(const QString &token);
    void tokenWritten(const QString &token, bool ok);

    AppSettings &m_owner;
    PersistablePropery<bool> m_enabled;
    PersistablePropery<QString> m_model;
    PersistablePropery<qint64> m_contextWindow;
    PersistablePropery<qint64> m_maxOutput;
    PersistablePropery<QString> m_activeDirectory;
    PersistablePropery<QString> m_shellPath;
    PersistablePropery<QStringList> m_disabledTools;
    PersistablePropery<qint64> m_knowledgeWindow;
    PersistablePropery<bool> m_allowLocalNetworkAccess;
    QString m_webSearchToken;
    quint64 m_webSearchTokenRevision = 0;
    bool m_webSearchTokenSessionOnly = false;
};
