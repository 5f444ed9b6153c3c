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
// opens centred on the window in front, wholly on its screen; over a window of its own scene it
// opens a step below and to the right of it instead.
class WindowRegistry final {
public:
    using Factory = std::function<QWidget *()>;
    enum class Kind { group, single };

    // Follows which windows the keyboard is in, from now on.
    WindowRegistry();
    ~WindowRegistry();
    WindowRegistry(const WindowRegistry &) = delete;
    WindowRegistry &operator=(const WindowRegistry &) = delete;

    void registerScene(const QString &identifier, Kind kind, Factory factory);

    // Opens (or, for a single scene that is open, raises) a window of the scene; nullptr for an
    // unknown identifier. A new window belongs to `owner`'s window, as a dialog opened from it.
    QWidget *open(const QString &identifier, const QWidget *owner = nullptr);
    // Open top-level windows whose title is exactly `title` (case-sensitive, whole text).
    static QList<QWidget *> find(const QString &title);
    // The window titled `title` that the keyboard is in, or whose dialog has it; else the first
    // such window; none when no window has the title.
    static QWidget *front(const QString &title);
    // If no window has the title, opens the scene; then raises every window with that title in
    // the state it had (maximised, full screen; a minimised one as it was before), each with the
    // dialogs and sheets it carries on top of it. The keyboard goes where the user can type at
    // once, and that window is raised last, on top: a window with a modal sheet (the one the user
    // was in last, if several have one), else the window the user was in last. In that window it
    // goes to the innermost modal sheet, or else the dialog it carries that was raised last, or
    // else the window itself.
    void showWindow(const QString &title, const QString &identifier);

    QList<QWidget *> windows(const QString &identifier) const;

    // How far a cascaded window moves at least, when the desktop's title bar is lower or none.
    static constexpr int cascadeStep = 24;

    // Where a new window of `size` opens over `anchor` (a frame's rectangle) of the same scene,
    // as the rectangle of the window without its `frame`: the way desktops cascade the windows
    // of one app, its frame's corner a title bar's height (at least cascadeStep) below and right of
    // the anchor's, no larger than `available` and wholly inside it. Where that would leave the
    // area, it starts again at the area's corner, a step inside when the anchor is there.
    static QRect cascaded(const QRect &anchor, const QSize &size, const QRect &available,
                          const QMargins &frame = {});

    // Where a window saved at `saved` comes back, among the screens' free areas `screens` of now
    // (the primary first): on the screen it overlaps most, or on the primary one when it lies on
    // none (a screen that is gone), no larger than that screen and wholly on it.
    static QRect restored(const QRect &saved, const QList<QRect> &screens,
                          const QMargins &frame = {});

private:
    // The visible dialogs and sheets `window` carries, and theirs in turn: each after the window
    // it sits on.
    static QList<QWidget *> carried(QWidget *window);
    // Which of `windows` the user was in last (or in a dialog of), none when none ever had the
    // keyboard.
    QWidget *lastUsed(const QList<QWidget *> &windows) const;
    // Centres a new window on the active window (or a chat window, or the screen), inside the
    // screen's available area and no larger than it; over one of `siblings`, the other windows
    // of its scene, it cascades instead, onto a corner none of them has.
    static void place(QWidget *window, const QList<QWidget *> &siblings);

    struct Scene {
        Kind kind = Kind::group;
        Factory factory;
        QList<QPointer<QWidget>> windows;
    };
    QHash<QString, Scene> m_scenes;
    // The windows the keyboard has been in, the latest first.
    QList<QPointer<QWidget>> m_used;
    QMetaObject::Connection m_keyboardFollower;
};
