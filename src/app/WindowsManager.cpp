#include "app/WindowsManager.h"

#include "app/FloatingPanel.h"
#include "app/WindowRegistry.h"
#include "core/settings/AppSettings.h"
#include "core/settings/NotificationCenter.h"
#include "ui/quickprompt/QuickPromptView.h"
#include "ui/quickprompt/QuickPromptViewModel.h"

#include <QDebug>
#include <QTextStream>
#include <QTimer>

#include <utility>

WindowsManager::WindowsManager(AppSettings &settings, std::unique_ptr<GlobalHotKey> hotKey,
                               ViewModelFactory makeViewModel,
                               std::function<void()> openMainWindowIfNeeded, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_toggleHotKey(hotKey ? std::move(hotKey) : GlobalHotKey::create())
    , m_makeViewModel(std::move(makeViewModel))
    , m_openMainWindowIfNeeded(std::move(openMainWindowIfNeeded)) {
    connect(m_toggleHotKey.get(), &GlobalHotKey::pressed, this, &WindowsManager::hotKeyPressed);
    connect(m_toggleHotKey.get(), &GlobalHotKey::registeredAgain, this,
            &WindowsManager::keyboardChanged);
    registerHotKey();
    // Once the app is up, so whoever shows the problem is connected by then.
    QTimer::singleShot(0, this, [this] { report(false); });
    // Direct: the new combination holds before the settings' setter returns.
    connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, this,
            [this](const QString &name) { shortcutChangeWithNotification(name); });
}

WindowsManager::~WindowsManager() {
    delete m_floatingPanel.data();
}

void WindowsManager::registerHotKey() {
    const Shortcut shortcut =
        Shortcut::fromStringValue(m_settings.generalCofig().quickChatShortcut());
    m_hotKeyStatus = m_toggleHotKey->registerShortcut(shortcut);
    m_registeredShortcut.reset();
    if (m_hotKeyStatus == GlobalHotKey::Status::registered)
        m_registeredShortcut = shortcut;
    emit registeredShortcutChanged();
}

void WindowsManager::shortcutChangeWithNotification(const QString &name) {
    if (name != AppSettings::quickChatShortcutNotification)
        return;
    // The text the notification carries is not read: the settings hold the combination.
    registerHotKey();
    report(true);
}

void WindowsManager::keyboardChanged(GlobalHotKey::Status status) {
    const GlobalHotKey::Status before = m_hotKeyStatus;
    m_hotKeyStatus = status;
    const std::optional<Shortcut> registered =
        status == GlobalHotKey::Status::registered
            ? std::optional(
                  Shortcut::fromStringValue(m_settings.generalCofig().quickChatShortcut()))
            : std::nullopt;
    if (registered != m_registeredShortcut) {
        m_registeredShortcut = registered;
        emit registeredShortcutChanged();
    }
    if (status == before)
        return;
    if (status == GlobalHotKey::Status::registered)
        emit hotKeyProblemSolved();
    else
        // The new layout has no key for the combination, or another program holds that key: the
        // user hears of it as at a start.
        report(false);
}

void WindowsManager::report(bool userChanged) {
    if (m_hotKeyStatus == GlobalHotKey::Status::registered)
        return;
    const QString message = GlobalHotKey::statusMessage(
        m_hotKeyStatus, Shortcut::fromStringValue(m_settings.generalCofig().quickChatShortcut()));
    QTextStream(stdout) << message << Qt::endl;
    // A session without key grabs is said once in the log at start; the user hears of it when
    // they set a combination. A combination that cannot work is always said.
    if (m_hotKeyStatus != GlobalHotKey::Status::unavailable || userChanged)
        emit hotKeyProblem(message);
}

void WindowsManager::hotKeyPressed() {
    // Later, on the event loop, like the tray's item: the key's own event is done by then.
    QTimer::singleShot(0, this, &WindowsManager::showQuickPanel);
}

void WindowsManager::showQuickPanel() {
    if (!m_showsQuickPanel)
        return;
    QList<QWidget *> keyChatWindows;
    for (QWidget *window : WindowRegistry::find(QStringLiteral("Chat")))
        if (window->isActiveWindow())
            keyChatWindows.append(window);
    QString listed;
    QDebug(&listed).nospace() << keyChatWindows;
    QTextStream(stdout) << "CHAT WINDOWS: " << listed << Qt::endl;
    if (!m_floatingPanel)
        openQuickPanel();
    m_floatingPanel->show();
    m_floatingPanel->raise();
    m_floatingPanel->activateWindow();
    m_floatingPanel->content()->setFocus(Qt::OtherFocusReason);
    emit quickPanelShown();
}

void WindowsManager::openQuickPanel() {
    // The controller closes only its own panel: a send that outlived its panel never closes
    // the next one.
    auto panel = std::make_shared<QPointer<FloatingPanel>>();
    std::shared_ptr<QuickPromptViewModel> viewModel = m_makeViewModel(
        [this, panel] {
            if (*panel && *panel == m_floatingPanel)
                closeQuickPanel();
        },
        [this, panel] {
            QWidget *opened = openMainWindowIfNeeded();
            // Only for the panel shown: a send that outlived its panel closes none.
            if (*panel && *panel == m_floatingPanel)
                m_openedForPanel = opened;
        });
    m_floatingPanel = new FloatingPanel(new QuickPromptView(viewModel));
    *panel = m_floatingPanel;
    m_floatingPanel->recentre();
}

QWidget *WindowsManager::openMainWindowIfNeeded() {
    if (!m_openMainWindowIfNeeded)
        return nullptr;
    const QList<QWidget *> open = WindowRegistry::find(QStringLiteral("Chat"));
    m_openMainWindowIfNeeded();
    for (QWidget *window : WindowRegistry::find(QStringLiteral("Chat")))
        if (!open.contains(window))
            return window;
    return nullptr;
}

void WindowsManager::closeQuickPanel() {
    FloatingPanel *panel = m_floatingPanel;
    if (panel) {
        panel->resignMainWindow();
        panel->close();
        m_floatingPanel = nullptr;
        // Later: the call may come from a button inside the panel.
        panel->deleteLater();
    }
    // A chat window opened for the panel's chat ("Keep" with none open) is where the user goes
    // on with it, and the desktop hands it the keyboard: ordered back with the others, it would
    // take the keys from under another program's windows.
    if (QWidget *opened = std::exchange(m_openedForPanel, nullptr); opened && opened->isVisible()) {
        opened->raise();
        opened->activateWindow();
    }
}
