#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

// The app's windows by scene identifier. A scene is either a group (every open() adds a
// window) or single (open() brings back the one window while it exists). Windows are found
// by their exact title, as the menu items look them up. A new window without a place of its own
// opens centred on the window in front, wholly on its screen.
class WindowRegistry final {
public:
    using Factory = std::function<QWidget *()>;
    enum class Kind { group, single };

    void registerScene(const QString &identifier, Kind kind, Factory factory);

    // Opens (or, for a single scene that is open, raises) a window of the scene; nullptr for an
    // unknown identifier.
    QWidget *open(const QString &identifier);
    // Open top-level windows whose title is exactly `title` (case-sensitive, whole text).
    static QList<QWidget *> find(const QString &title);
    // If no window has the title, opens the scene; then raises every window with that title.
    void showWindow(const QString &title, const QString &identifier);

    QList<QWidget *> windows(const QString &identifier) const;

private:
    // Centres a new window on the active window (or a chat window, or the screen), inside the
    // screen's available area and no larger than it.
    static void place(QWidget *window);

    struct Scene {
        Kind kind = Kind::group;
        Factory factory;
        QList<QPointer<QWidget>> windows;
    };
    QHash<QString, Scene> m_scenes;
};
