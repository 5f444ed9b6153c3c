#pragma once

#include "app/FloatingPanel.h"
#include "app/GlobalHotKey.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class QuickPromptViewModel;

// Owns the quick-prompt panel and the global hot key that brings it up from any application. The
// key is registered from the quick-chat shortcut setting at start and again, at once, on every
// change of it; the panel is made on first use, shown by the key and the tray's "Quick Prompt",
// and dropped with its conversation when the quick prompt is done with it. One per process.
class WindowsManager final : public QObject {
    Q_OBJECT
public:
    // Makes the controller of a new panel, with its ways to close that panel and to open a main
    // window.
    using ViewModelFactory = std::function<std::shared_ptr<QuickPromptViewModel>(
        std::function<void()> closeQuickPanel, std::function<void()> openMainWindowIfNeeded)>;

    WindowsManager(AppSettings &settings, std::unique_ptr<GlobalHotKey> hotKey,
                   ViewModelFactory makeViewModel, std::function<void()> openMainWindowIfNeeded,
                   QObject *parent = nullptr);
    ~WindowsManager() override;

    // None before the first show and after closeQuickPanel().
    FloatingPanel *floatingPanel() const { return m_floatingPanel; }
    GlobalHotKey *hotKey() const { return m_toggleHotKey.get(); }
    GlobalHotKey::Status hotKeyStatus() const { return m_hotKeyStatus; }
    // The combination the hot key holds now; none when the stored one could not be registered.
    const std::optional<Shortcut> &registeredShortcut() const { return m_registeredShortcut; }

    // Registers the combination stored in the settings now.
    void registerHotKey();
    // Brings the panel up, making it when there is none; never hides anything.
    void showQuickPanel();
    // Closes the panel and drops it with its conversation; the next show starts anew.
    void closeQuickPanel();
    // From now on the panel never shows (the app quits): the hot key and the menus bring up
    // nothing that would take the keyboard.
    void stopShowingQuickPanel() { m_showsQuickPanel = false; }

signals:
    // The stored combination does not open the quick prompt, in words for the user.
    void hotKeyProblem(const QString &message);
    // The stored combination opens the quick prompt again (another keyboard layout has its key):
    // a problem told before is no longer true.
    void hotKeyProblemSolved();
    void quickPanelShown();
    // After every registration, whether or not registeredShortcut() changed.
    void registeredShortcutChanged();

private:
    void openQuickPanel();
    // Opens a main window when none is open, for the panel's chat; answers the one it opened.
    QWidget *openMainWindowIfNeeded();
    void hotKeyPressed();
    void shortcutChangeWithNotification(const QString &name);
    void report(bool userChanged);
    void keyboardChanged(GlobalHotKey::Status status);

    AppSettings &m_settings;
    std::unique_ptr<GlobalHotKey> m_toggleHotKey;
    GlobalHotKey::Status m_hotKeyStatus = GlobalHotKey::Status::unavailable;
    std::optional<Shortcut> m_registeredShortcut;
    const ViewModelFactory m_makeViewModel;
    const std::function<void()> m_openMainWindowIfNeeded;
    QPointer<FloatingPanel> m_floatingPanel;
    // The chat window opened for the panel's chat, until the panel has closed.
    QPointer<QWidget> m_openedForPanel;
    bool m_showsQuickPanel = true;
};
