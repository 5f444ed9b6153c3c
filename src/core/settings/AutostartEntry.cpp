#include "core/settings/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

AutostartEntry::AutostartEntry(QString appID, QString executable, QString configFolder)
    : m_appID(std::move(appID))
    , m_executable(std::move(executable))
    , m_configFolder(std::move(configFolder)) {
    if (m_configFolder.isEmpty())
        m_configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString AutostartEntry::filePath() const {
    return QDir(m_configFolder)
        .filePath(QStringLiteral("autostart/") + m_appID + QStringLiteral(".desktop"));
}

bool AutostartEntry::exists() const {
    return QFile::exists(filePath());
}

bool AutostartEntry::isEnabled() const {
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // An entry is a few lines; anything past this is not one a desktop wrote.
    constexpr qint64 longestEntry = 64 * 1024;
    bool inEntryGroup = false;
    for (const QByteArray &raw : file.read(longestEntry).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inEntryGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntryGroup)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return false;
    }
    return true;
}

bool AutostartEntry::setEnabled(bool enabled) const {
    if (!enabled)
        return !exists() || QFile::remove(filePath());
    if (!QDir().mkpath(QDir(m_configFolder).filePath(QStringLiteral("autostart"))))
        return false;
    // The program path as one quoted Exec argument: inside the quotes ", `, $ and \ take a
    // backslash and % is doubled; then the file's own string escapes double every backslash
    // again and write line breaks as \n. So any path, spaces and $ included, starts as it is.
    QString argument;
    for (const QChar c : m_executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            argument += QLatin1Char('\\');
        argument += c == QLatin1Char('%') ? QStringLiteral("%%") : QString(c);
    }
    QString exec = QLatin1Char('"') + argument + QLatin1Char('"');
    exec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    exec.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Tavrin\nExec=") +
                          exec + QStringLiteral("\nX-GNOME-Autostart-enabled=true\n");
    file.write(entry.toUtf8());
    return file.commit();
}
