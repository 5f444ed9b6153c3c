#pragma once

#include <QString>

#include <optional>

class QSettings;

// One application setting: a key in the settings store and an optional default. The value is
// kept in the store as the JSON text of the value itself and read back on every access, so a
// change made behind the program's back is seen by the next read.
//
// Instantiated for QString, bool, qint64, QStringList and AppSettings::ColorTheme.
template<typename T> class PersistablePropery final {
public:
    PersistablePropery(QSettings *store, QString key, std::optional<T> defaultValue = std::nullopt)
        : m_store(store)
        , m_key(std::move(key))
        , m_defaultValue(std::move(defaultValue)) {}

    const QString &key() const { return m_key; }
    const std::optional<T> &defaultValue() const { return m_defaultValue; }

    // The stored value, or the default when nothing usable is stored. Data that does not decode
    // prints one "Error decoding …" line (never the data itself) and yields the default.
    std::optional<T> wrappedValue() const;

    // Stores the value unless it equals what the setting reads as now; absent is stored as JSON
    // null. Returns whether anything was stored.
    bool setWrappedValue(const std::optional<T> &value);

    // Removes whatever is stored under the key, so that reads yield the default again.
    void removeStoredValue();

private:
    QSettings *m_store;
    QString m_key;
    std::optional<T> m_defaultValue;
};
