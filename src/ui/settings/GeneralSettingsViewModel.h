#pragma once

#include "core/settings/AppSettings.h"
#include "core/settings/AutostartEntry.h"

#include <QObject>

#include <optional>

// The general pane without its widgets: the view state it shows, loaded from the general group
// when the pane comes on screen and written back into it on every change.
class GeneralSettingsViewModel final : public QObject {
    Q_OBJECT
public:
    using ColorTheme = AppSettings::ColorTheme;

    static inline const QString defaultShortcut = QStringLiteral("cmd,shift,d");

    GeneralSettingsViewModel(AppSettings::GeneralConfig &config, AutostartEntry autostart,
                             QObject *parent = nullptr);

    void loadState();

    bool showDock() const { return m_showDock; }
    void setShowDock(bool value);
    // Whether the desktop's autostart entry starts the app, as read when the pane came on screen.
    bool runOnStartup() const { return m_runOnStartup; }
    // Also writes or removes the desktop's autostart entry. When that fails the flag keeps its
    // value (a failed write leaves it off), the setting is stored as it stands and errorMessage
    // says what went wrong.
    void setRunOnStartup(bool value);
    // The text of the "Error" alert, none when there is nothing to tell; "OK" clears it.
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString> &message);
    ColorTheme colorTheme() const { return m_colorTheme; }
    void setColorTheme(ColorTheme value);
    const QString &shortcutText() const { return m_shortcutText; }
    // Why the last press was not recorded; empty once a combination is recorded or reset.
    const QString &shortcutMessage() const { return m_shortcutMessage; }

    // A key press in the shortcut field. Records it when it is a first press with at least one
    // modifier, that types no character (Shift alone needs a function key) and whose stored
    // text reads back as the same combination (else it says why in shortcutMessage); every
    // press is reported handled, so nothing is typed into the field.
    bool recordShortcut(Qt::KeyboardModifiers modifiers, const QString &text, bool isRepeat);
    void resetShortcut();

signals:
    void changed();
    void errorMessageChanged();

private:
    AppSettings::GeneralConfig &m_config;
    AutostartEntry m_autostart;
    bool m_showDock = false;
    bool m_runOnStartup = false;
    ColorTheme m_colorTheme = ColorTheme::system;
    QString m_shortcutText;
    std::optional<QString> m_errorMessage;
    QString m_shortcutMessage;
};
