/*
 * Converts shortcuts between key presses, their comma-separated text form and the text shown to
 * the user. Modifiers keep the order they arrive in: text order when parsed, the fixed cmd, shift,
 * ctrl, option order when taken from a key press.
 */
#include "core/settings/Shortcut.h"

#include <QStringList>

#include <array>

namespace {
// The modifiers a text part is checked against when parsing.
constexpr std::array<Shortcut::KeyModifier, 4> allModifiers{
    Shortcut::KeyModifier::cmd, Shortcut::KeyModifier::shift, Shortcut::KeyModifier::ctrl,
    Shortcut::KeyModifier::option};
} // namespace

QString Shortcut::rawValue(KeyModifier modifier) {
    switch (modifier) {
    case KeyModifier::cmd:
        return QStringLiteral("cmd");
    case KeyModifier::shift:
        return QStringLiteral("shift");
    case KeyModifier::ctrl:
        return QStringLiteral("ctrl");
    case KeyModifier::option:
        return QStringLiteral("option");
    }
    // Reached only for a value outside the enum; yields empty text.
    return {};
}

// The names this desktop gives the keys that make each modifier (see fromKeyPress).
QString Shortcut::displayText(KeyModifier modifier) {
    switch (modifier) {
    case KeyModifier::cmd:
        return QStringLiteral("Ctrl");
    case KeyModifier::shift:
        return QStringLiteral("Shift");
    case KeyModifier::ctrl:
        return QStringLiteral("Super");
    case KeyModifier::option:
        return QStringLiteral("Alt");
    }
    return {};
}

Shortcut::Shortcut(QList<KeyModifier> keyModifiers, QString key)
    : m_keyModifiers(std::move(keyModifiers))
    , m_key(std::move(key)) {}

// Example: "cmd,shift,d" gives modifiers [cmd, shift] and key "d". Repeated modifiers are kept
// ("cmd,cmd,x" gives [cmd, cmd]), and empty text gives no modifiers and an empty key.
Shortcut Shortcut::fromStringValue(const QString &text) {
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    QList<KeyModifier> modifiers;
    // The last part is matched against the modifiers too, so "cmd,shift" gives modifiers [cmd,
    // shift] and also the key "shift".
    for (const QString &part : parts)
        for (KeyModifier modifier : allModifiers)
            if (part == rawValue(modifier))
                modifiers.append(modifier);
    return Shortcut(modifiers, parts.isEmpty() ? QString() : parts.last());
}

Shortcut Shortcut::fromKeyPress(Qt::KeyboardModifiers modifiers, const QString &text) {
    QList<KeyModifier> held;
    if (modifiers & Qt::ControlModifier)
        held.append(KeyModifier::cmd);
    if (modifiers & Qt::ShiftModifier)
        held.append(KeyModifier::shift);
    if (modifiers & Qt::MetaModifier)
        held.append(KeyModifier::ctrl);
    if (modifiers & Qt::AltModifier)
        held.append(KeyModifier::option);
    return Shortcut(held, text);
}

bool Shortcut::survivesTextForm() const {
    // Example: cmd with the key "shift" writes "cmd,shift", which reads back with modifiers [cmd,
    // shift], so it does not survive. An empty key is refused before any round trip.
    return !m_key.isEmpty() && fromStringValue(stringValue()) == *this;
}

bool Shortcut::typesCharacter() const {
    for (KeyModifier modifier : m_keyModifiers)
        if (modifier != KeyModifier::shift)
            return false;
    // Keys that make no character record under their names ("f5", "home"), never as one
    // character.
    return m_key.toUcs4().size() == 1;
}

QString Shortcut::stringValue() const {
    QStringList parts;
    for (KeyModifier modifier : m_keyModifiers)
        parts.append(rawValue(modifier));
    // The comma before the key is written even with no modifiers (",d"); parsing skips the empty
    // part, so this still reads back as key "d".
    return parts.join(QLatin1Char(',')) + QLatin1Char(',') + m_key;
}

QString Shortcut::description() const {
    QStringList parts;
    for (KeyModifier modifier : m_keyModifiers)
        parts.append(displayText(modifier));
    return parts.join(QStringLiteral(" + ")) + QStringLiteral(" + ") + m_key.toUpper();
}
