// The provider keys: plain in memory, kept in the keyring, read once from the scrambled form that
// earlier versions left in the settings.
#include "core/settings/AppSettings.h"

#include "core/settings/KeyringWriter.h"
#include "core/settings/SecretStore.h"
#include "core/settings/SimpleCryptable.h"

#include <QPointer>
#include <QTextBoundaryFinder>

#include <algorithm>

using Provider = AppSettings::APIKeys::Provider;

QString AppSettings::APIKeys::storedKey(Provider provider) {
    switch (provider) {
    case Provider::openAI:
        return QStringLiteral("appConfig-openAIApiSecured");
    case Provider::groq:
        return QStringLiteral("appConfig-groqApiKeySecured");
    case Provider::google:
        return QStringLiteral("appConfig-googleApiKeySecured");
    case Provider::anthropic:
        return QStringLiteral("appConfig-anthropicApiKeySecured");
    }
    Q_UNREACHABLE();
}

AppSettings::APIKeys::APIKeys(AppSettings &owner, QSettings *store)
    : m_owner(owner)
    , m_scramblingKey(store, QStringLiteral("appConfig-scramblingKey"), SimpleCryptable::defaultKey)
    , m_entries{Entry{PersistablePropery<QString>(store, storedKey(Provider::openAI))},
                Entry{PersistablePropery<QString>(store, storedKey(Provider::groq))},
                Entry{PersistablePropery<QString>(store, storedKey(Provider::google))},
                Entry{PersistablePropery<QString>(store, storedKey(Provider::anthropic))}} {
    // A key still kept scrambled in the settings is usable at once; loadApiKeys() moves it into
    // the keyring later.
    for (const auto provider : providers) {
        Entry &e = entry(provider);
        if (const auto secured = e.secured.wrappedValue())
            e.plain = unscramble(*secured);
    }
}

std::optional<QString> AppSettings::APIKeys::openAIApiSecured() const {
    return entry(Provider::openAI).secured.wrappedValue();
}
void AppSettings::APIKeys::setOpenAIApiSecured(const std::optional<QString> &value) {
    storeSecured(Provider::openAI, value);
}
std::optional<QString> AppSettings::APIKeys::groqApiKeySecured() const {
    return entry(Provider::groq).secured.wrappedValue();
}
void AppSettings::APIKeys::setGroqApiKeySecured(const std::optional<QString> &value) {
    storeSecured(Provider::groq, value);
}
std::optional<QString> AppSettings::APIKeys::googleApiKeySecured() const {
    return entry(Provider::google).secured.wrappedValue();
}
void AppSettings::APIKeys::setGoogleApiKeySecured(const std::optional<QString> &value) {
    storeSecured(Provider::google, value);
}
std::optional<QString> AppSettings::APIKeys::anthropicApiKeySecured() const {
    return entry(Provider::anthropic).secured.wrappedValue();
}
void AppSettings::APIKeys::setAnthropicApiKeySecured(const std::optional<QString> &value) {
    storeSecured(Provider::anthropic, value);
}

void AppSettings::APIKeys::storeSecured(Provider provider, const std::optional<QString> &value) {
    if (entry(provider).secured.setWrappedValue(value))
        emit m_owner.apiKeysChanged();
}

QString AppSettings::APIKeys::key(Provider provider) const {
    return entry(provider).plain;
}

void AppSettings::APIKeys::setKey(Provider provider, const QString &key) {
    Entry &e = entry(provider);
    if (e.plain == key)
        return;
    e.plain = key;
    e.saved = false;
    e.sessionOnly = false;
    ++e.revision;
    emit m_owner.apiKeysChanged();
}

namespace {

// Characters as the user sees them: an emoji or a letter with its accent counts once.
bool hasMoreThanOneCharacter(const QString &text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int boundaries = 0;
    while (finder.toNextBoundary() != -1) {
        if (++boundaries > 1)
            return true;
    }
    return false;
}

} // namespace

bool AppSettings::APIKeys::hasAnyKey() const {
    for (const auto provider : providers) {
        if (hasMoreThanOneCharacter(key(provider)))
            return true;
    }
    return false;
}

bool AppSettings::APIKeys::isSaved(Provider provider) const {
    return entry(provider).saved;
}

bool AppSettings::APIKeys::isSessionOnly(Provider provider) const {
    return entry(provider).sessionOnly;
}

void AppSettings::APIKeys::editKey(Provider provider, const QString &key) {
    const Entry &e = entry(provider);
    const QString name = storedKey(provider);
    // The same text again (a field filled with the key it shows) needs no write unless the
    // keyring does not hold it yet.
    if (e.plain == key && (e.saved || m_owner.m_keyringWriter->isPending(name)))
        return;
    setKey(provider, key);
    m_owner.m_keyringWriter->schedule(name, key);
}

QCoro::Task<bool> AppSettings::APIKeys::saveKey(Provider provider, QString key) {
    QPointer<AppSettings> owner(&m_owner);
    setKey(provider, key);
    m_owner.m_keyringWriter->schedule(storedKey(provider), key);
    co_await m_owner.m_keyringWriter->flush(std::chrono::milliseconds(-1));
    if (!owner)
        co_return false;
    co_return isSaved(provider);
}

void AppSettings::APIKeys::keyWritten(const QString &name, const QString &secret, bool ok) {
    const auto provider =
        std::find_if(providers.cbegin(), providers.cend(),
                     [&name](Provider candidate) { return storedKey(candidate) == name; });
    if (provider == providers.cend())
        return;
    m_owner.setKeyringAvailable(ok);
    Entry &e = entry(*provider);
    if (ok) {
        // A scrambled key left in the settings would replace this one at the next start.
        e.secured.removeStoredValue();
        m_owner.noteRemoved(e.secured.key());
    }
    // Only the answer for the key still held counts; a later edit has a write of its own.
    if (e.plain != secret)
        return;
    e.saved = ok;
    e.sessionOnly = !ok;
    emit m_owner.apiKeysChanged();
}

QCoro::Task<> AppSettings::APIKeys::loadFromKeyring(Provider provider) {
    QPointer<AppSettings> owner(&m_owner);
    SecretStore &secrets = *m_owner.m_secrets;
    const QString name = storedKey(provider);
    const quint64 revision = entry(provider).revision;

    if (const auto secured = entry(provider).secured.wrappedValue()) {
        const QString plain = unscramble(*secured);
        if (!plain.isEmpty()) {
            const auto status = co_await secrets.write(name, plain);
            if (!owner)
                co_return;
            const bool moved = status == SecretStore::Status::ok;
            m_owner.setKeyringAvailable(moved);
            // Without a keyring the scrambled form stays where it was until a later start
            // can move it; removing it would lose the key.
            if (moved) {
                Entry &e = entry(provider);
                e.secured.removeStoredValue();
                m_owner.noteRemoved(e.secured.key());
                if (e.revision == revision && e.plain == plain) {
                    e.saved = true;
                    emit m_owner.apiKeysChanged();
                }
            }
            co_return;
        }
    }

    const auto result = co_await secrets.read(name);
    if (!owner)
        co_return;
    m_owner.setKeyringAvailable(result.status != SecretStore::Status::unavailable);
    Entry &e = entry(provider);
    // A key entered while the keyring was being read wins over the one read.
    if (result.status != SecretStore::Status::ok || e.revision != revision)
        co_return;
    e.plain = result.secret;
    e.saved = true;
    emit m_owner.apiKeysChanged();
}

QString AppSettings::APIKeys::scramblingKey() const {
    const QString key = m_scramblingKey.wrappedValue().value_or(QString());
    return SimpleCryptable::isValidKey(key) ? key : SimpleCryptable::defaultKey;
}

void AppSettings::APIKeys::setScramblingKey(const QString &key) {
    if (SimpleCryptable::isValidKey(key))
        m_scramblingKey.setWrappedValue(key);
}

QString AppSettings::APIKeys::scramble(const QString &text) const {
    return SimpleCryptable::scramble(text, scramblingKey());
}

QString AppSettings::APIKeys::unscramble(const QString &text) const {
    return SimpleCryptable::unscramble(text, scramblingKey());
}
