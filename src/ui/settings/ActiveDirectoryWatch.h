#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <optional>

// Whether a chat's active directory is gone from disk, as the file tools judge it. The folder
// that holds it is watched, so the folder deleted, moved away or made again there is seen at
// once; the holding folder itself moved or deleted is seen at the next recheck (the application
// coming to the front, the pane being shown).
class ActiveDirectoryWatch final : public QObject {
    Q_OBJECT
public:
    explicit ActiveDirectoryWatch(QObject *parent = nullptr);

    // The folder to watch; none (or the empty text) for no active directory.
    void setPath(const std::optional<QString> &path);
    // Set and no folder any more.
    bool isGone() const { return m_gone; }
    // Looks at the disk again and watches the holding folder anew.
    void recheck();

signals:
    void goneChanged();

private:
    void check();

    std::optional<QString> m_path;
    bool m_gone = false;
    QFileSystemWatcher m_watcher;
};
