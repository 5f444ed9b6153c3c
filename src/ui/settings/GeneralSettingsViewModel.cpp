#include "ui/settings/GeneralSettingsViewModel.h"

#include "core/settings/Shortcut.h"

GeneralSettingsViewModel::GeneralSettingsViewModel(AppSettings::GeneralConfig &config,
                                                   AutostartEntry autostart, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_autostart(std::move(autostart)) {}

void GeneralSettingsViewModel::loadState() {
    // Through the setters: a loaded value that differs from the view state runs its reaction,
    // so a stored dark appearance is applied again.
    setShowDock(m_config.showDock());
    setColorTheme(m_config.colorTheme());
    // The box shows what the desktop will do at login, read now: another program (a desktop's
    // startup settings) may have removed or turned off the entry since it was written here.
    // The stored flag follows; nothing is written to the desktop until the box is changed.
    m_runOnStartup = m_autostart.isEnabled();
    if (m_config.runOnStartup() != m_runOnStartup)
        m_config.setRunOnStartup(m_runOnStartup);
    m_shortcutText = Shortcut::fromStringValue(m_config.quickChatShortcut()).description();
    m_shortcutMessage.clear();
    emit changed();
}

void GeneralSettingsViewModel::setShowDock(bool value) {
    if (value == m_showDock)
        return;
    m_showDock = value;
    m_config.setShowDock(value);
    emit changed();
}

void GeneralSettingsViewModel::setRunOnStartup(bool value) {
    if (value == m_runOnStartup)
        return;
    if (!m_autostart.setEnabled(value)) {
        // The toggle shows what the desktop will do, and the setting agrees with it.
        m_config.setRunOnStartup(m_runOnStartup);
        setErrorMessage((value ? QStringLiteral("The autostart entry could not be written: %1")
                               : QStringLiteral("The autostart entry could not be removed: %1"))
                            .arg(m_autostart.filePath()));
        emit changed();
        return;
    }
    m_runOnStartup = value;
    m_config.setRunOnStartup(value);
    emit changed();
}

void GeneralSettingsViewModel::setErrorMessage(const std::optional<QString> &message) {
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

void GeneralSettingsViewModel::setColorTheme(ColorTheme value) {
    if (value == m_colorTheme)
        return;
    m_colorTheme = value;
    m_config.setColorTheme(value);
    emit changed();
}

bool GeneralSettingsViewModel::recordShortcut(Qt::KeyboardModifiers modifiers, const QString &text,
                                              bool isRepeat) {
    if (isRepeat)
        return true;
    const Shortcut shortcut = Shortcut::fromKeyPress(modifiers, text);
    if (shortcut.keyModifiers().isEmpty() || text.isEmpty() || shortcut.typesCharacter())
        return true;
    // Stored, such a key would read back as another combination than the one pressed.
    if (!shortcut.survivesTextForm()) {
        m_shortcutMessage =
            QStringLiteral("The key \"%1\" cannot be part of the shortcut. Choose another key.")
                .arg(text);
        emit changed();
        return true;
    }
    m_shortcutMessage.clear();
    m_shortcutText = shortcut.description();
    m_config.setQuickChatShortcut(shortcut.stringValue());
    emit changed();
    return true;
}

void GeneralSettingsViewModel::resetShortcut() {
    const Shortcut shortcut = Shortcut::fromStringValue(defaultShortcut);
    m_shortcutMessage.clear();
    m_shortcutText = shortcut.description();
    m_config.setQuickChatShortcut(shortcut.stringValue());
    emit changed();
}
