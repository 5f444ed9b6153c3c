#pragma once

#include <QString>

// The scrambled form in which earlier versions kept provider keys in the settings: the key's
// UTF-8 bytes XORed with a 32-character ASCII key, then base64. Used to read such keys back.
class SimpleCryptable final {
public:
    // The scrambling key that earlier versions built in; now the default of a setting.
    static inline const QString defaultKey = QStringLiteral("Tv7qR2mXk9LpW4zN8bYc3HsJ6dFg1QaE");

    // True for 32 ASCII letters and digits, the only keys scrambling is defined for.
    static bool isValidKey(const QString &key);

    static QString scramble(const QString &text, const QString &key = defaultKey);
    // Empty text when `text` is not strict base64 or its unscrambled bytes are not UTF-8.
    static QString unscramble(const QString &text, const QString &key = defaultKey);

    SimpleCryptable() = delete;
};
