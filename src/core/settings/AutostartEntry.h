#pragma once

#include <QString>

// The desktop's start-at-login entry of the application: a desktop file in the autostart folder
// of the user's configuration folder (XDG), named after the application's id.
class AutostartEntry final {
public:
    // `configFolder` empty: the user's configuration folder.
    AutostartEntry(QString appID, QString executable, QString configFolder = QString());

    QString filePath() const;
    bool exists() const;
    // Whether the desktop starts the application at login: the entry exists and is not turned
    // off in place, as some desktops' startup settings do (Hidden=true,
    // X-GNOME-Autostart-enabled=false).
    bool isEnabled() const;
    // Writes the entry, or removes it. Returns whether the folder now matches `enabled`.
    bool setEnabled(bool enabled) const;

private:
    QString m_appID;
    QString m_executable;
    QString m_configFolder;
};
