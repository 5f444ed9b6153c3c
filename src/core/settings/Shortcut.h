#pragma once

#include <QList>
#include <QString>

#include <Qt>

// The key combination that opens the quick prompt: modifiers in the order given, and one key.
// Stored as comma-separated text ("cmd,shift,d"). On this desktop the Ctrl key records as `cmd`
// and the Meta (Super) key as `ctrl`, the same mapping the menu shortcuts use; they are shown as
// this desktop names those keys: Ctrl, Shift, Super, Alt.
class Shortcut final {
public:
    enum class KeyModifier { cmd, shift, ctrl, option };

    static QString rawValue(KeyModifier modifier);
    static QString displayText(KeyModifier modifier);

    Shortcut() = default;
    Shortcut(QList<KeyModifier> keyModifiers, QString key);

    // Never fails: parts naming no modifier are skipped, the last part is always the key.
    static Shortcut fromStringValue(const QString &text);
    // Held modifiers in the fixed order cmd, shift, ctrl, option; the key is `text` unchanged.
    static Shortcut fromKeyPress(Qt::KeyboardModifiers modifiers, const QString &text);

    // Whether the text form reads back as this very shortcut: it cannot hold an empty key, a
    // comma, or a key that is itself a modifier's raw value.
    bool survivesTextForm() const;

    // Whether pressing it types: no modifier but Shift, and a key that makes a character (a
    // function key makes none). Grabbed for the whole display, such a combination would take
    // that character from every program.
    bool typesCharacter() const;

    QString stringValue() const;
    QString description() const;

    const QList<KeyModifier> &keyModifiers() const { return m_keyModifiers; }
    const QString &key() const { return m_key; }

    bool operator==(const Shortcut &) const = default;

private:
    QList<KeyModifier> m_keyModifiers;
    QString m_key;
};
