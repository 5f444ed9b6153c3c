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
    // Whether the desktop starts the application at login, the entry read as the desktop reads
    // it: a file it loads (its first group "Desktop Entry"), an application with a command,
    // not hidden or turned off in place (X-GNOME-Autostart-enabled=false), its TryExec program
    // there, and meant for the session's desktop (OnlyShowIn, NotShowIn).
    bool isEnabled() const;
    // Writes the entry, or removes it. Returns whether the folder now matches `enabled`.
    bool setEnabled(bool enabled) const;

private:
    QString m_appID;
    QString m_executable;
    QString m_configFolder;
};
