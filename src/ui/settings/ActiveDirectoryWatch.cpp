#include "ui/settings/ActiveDirectoryWatch.h"

#include "tools/GPTToolFunction.h"

#include <QFileInfo>
#include <QGuiApplication>

ActiveDirectoryWatch::ActiveDirectoryWatch(QObject *parent)
    : QObject(parent) {
    // The holding folder, not the folder itself: a watched folder tells of its deletion but not
    // of its move, and nothing once it is gone; its holder tells of both and of its return.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &ActiveDirectoryWatch::check);
    // A folder is most often deleted while another application is in front.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive)
                        recheck();
                });
}

void ActiveDirectoryWatch::setPath(const std::optional<QString> &path) {
    const std::optional<QString> wanted =
        path && !path->isEmpty() ? path : std::optional<QString>();
    if (wanted == m_path) {
        check();
        return;
    }
    m_path = wanted;
    recheck();
}

void ActiveDirectoryWatch::recheck() {
    // A watch follows the folder it was set on, also when that folder is moved: set it anew.
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    if (m_path) {
        const QString holder = QFileInfo(*m_path).absolutePath();
        if (QFileInfo(holder).isDir())
            m_watcher.addPath(holder);
    }
    check();
}

void ActiveDirectoryWatch::check() {
    const bool gone = GPTToolFunction::activeDirectoryGone(m_path).has_value();
    if (gone == m_gone)
        return;
    m_gone = gone;
    emit goneChanged();
}
