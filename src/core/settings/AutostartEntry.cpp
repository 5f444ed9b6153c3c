#include "core/settings/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUtf8StringView>

#include <optional>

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

namespace {

// A desktop file's truth value as desktops read it; anything else is neither.
std::optional<bool> truthValue(const QByteArray &value) {
    if (value == "true" || value == "1")
        return true;
    if (value == "false" || value == "0")
        return false;
    return std::nullopt;
}

QByteArrayList listValue(const QByteArray &value) {
    QByteArrayList items = value.split(';');
    items.removeAll(QByteArray());
    return items;
}

// The keys of the file's "Desktop Entry" group, the last of a repeated key winning; nothing
// when the file is not one a desktop loads: the group must be the file's first, before it only
// blank lines and comments (a byte-order mark is neither), and every other line a group header
// or a key with its value, all in UTF-8.
std::optional<QHash<QByteArray, QByteArray>> entryKeys(const QByteArray &text) {
    if (!QUtf8StringView(text).isValidUtf8())
        return std::nullopt;
    QHash<QByteArray, QByteArray> keys;
    bool sawGroup = false;
    bool inEntryGroup = false;
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            if (!line.endsWith(']') || line.size() < 3)
                return std::nullopt;
            const QByteArray name = line.mid(1, line.size() - 2);
            if (name.contains('[') || name.contains(']'))
                return std::nullopt;
            if (!sawGroup && name != "Desktop Entry")
                return std::nullopt;
            sawGroup = true;
            inEntryGroup = name == "Desktop Entry";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!sawGroup || equals <= 0)
            return std::nullopt;
        const QByteArray key = line.left(equals).trimmed();
        if (key.isEmpty())
            return std::nullopt;
        if (inEntryGroup)
            keys.insert(key, line.mid(equals + 1).trimmed());
    }
    if (!sawGroup)
        return std::nullopt;
    return keys;
}

// Whether the program TryExec names is there to run: a path as it stands, a name on PATH.
bool installed(const QString &program) {
    if (QDir::isAbsolutePath(program)) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace

bool AutostartEntry::isEnabled() const {
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // An entry is a few lines; anything past this is not one a desktop wrote.
    constexpr qint64 longestEntry = 64 * 1024;
    const std::optional<QHash<QByteArray, QByteArray>> keys = entryKeys(file.read(longestEntry));
    if (!keys)
        return false;
    // An application with a command to run; one that is hidden counts as removed, and some
    // desktops' startup settings turn an entry off in place.
    if (keys->value("Type") != "Application" || keys->value("Exec").isEmpty())
        return false;
    if (truthValue(keys->value("Hidden")).value_or(false) ||
        !truthValue(keys->value("X-GNOME-Autostart-enabled")).value_or(true))
        return false;
    if (const QByteArray tryExec = keys->value("TryExec");
        !tryExec.isEmpty() && !installed(QString::fromUtf8(tryExec)))
        return false;
    // Limited to some desktops, or kept from some: the first of the session's desktops that the
    // entry names decides.
    const QByteArrayList onlyShowIn = listValue(keys->value("OnlyShowIn"));
    const QByteArrayList notShowIn = listValue(keys->value("NotShowIn"));
    const QByteArrayList desktops = qgetenv("XDG_CURRENT_DESKTOP").split(':');
    for (const QByteArray &desktop : desktops) {
        if (desktop.isEmpty())
            continue;
        if (onlyShowIn.contains(desktop))
            return true;
        if (notShowIn.contains(desktop))
            return false;
    }
    return !keys->contains("OnlyShowIn");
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
