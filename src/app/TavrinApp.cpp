#include "app/TavrinApp.h"

#include "app/AppMenus.h"
#include "app/AppState.h"
#include "app/ContentView.h"
#include "app/FileDialogDirectoryChooser.h"
#include "app/HelpDocument.h"
#include "app/MainWindow.h"
#include "app/QuitKey.h"
#include "app/QuitSignals.h"
#include "app/TrayItem.h"
#include "app/WindowsManager.h"
#include "core/chat/Chat.h"
#include "core/settings/AppSettings.h"
#include "engine/ChatServiceCoordinator.h"
#include "providers/AIServiceFactory.h"
#include "store/ChatStore.h"
#include "store/TavrinAppCommon.h"
#include "tools/GPTTools.h"
#include "tools/RunTerminalCommand.h"
#include "tools/RunningCommands.h"
#include "ui/chat/ChatToolDefinitions.h"
#include "ui/chat/CoordinatorSending.h"
#include "ui/fragments/ChatFragmentsWindow.h"
#include "ui/fragments/FragmentPreviewView.h"
#include "ui/kit/ErrorAlert.h"
#include "ui/kit/SecondaryWindow.h"
#include "ui/kit/SystemSymbol.h"
#include "ui/knowledge/ChatKnowledgeWindow.h"
#include "ui/messages/AssistantMessageView.h"
#include "ui/messages/FragmentViews.h"
#include "ui/onboarding/AboutView.h"
#include "ui/quickprompt/QuickPromptViewModel.h"
#include "ui/settings/SettingsView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStyle>
#include <QTimer>
#include <QWindow>

#include <QCoroFuture>

#include <cstdio>
#include <functional>

namespace {

QPalette darkPalette() {
    QPalette palette;
    const QColor window(0x1e, 0x1f, 0x22), base(0x2b, 0x2d, 0x31), text(0xe8, 0xea, 0xed);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, base);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9e, 0xa6));
    palette.setColor(QPalette::Highlight, QColor(0x5a, 0x9b, 0xff));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x5a, 0x9b, 0xff));
    // The light bevel shades, a step above the buttons' colour. The style also draws disabled
    // text a second time, one pixel off, in Light: a light palette's white there would make
    // disabled menu items read brighter than the enabled ones. (Mid stays as it is: dividers are
    // drawn in it and must stand out from the window.)
    palette.setColor(QPalette::Light, base.lighter(150));
    palette.setColor(QPalette::Midlight, base.lighter(125));
    const QColor disabledText(0x70, 0x74, 0x7c);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText,
                                     QPalette::PlaceholderText, QPalette::ToolTipText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x3c, 0x3f, 0x44));
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, QColor(0x9a, 0x9e, 0xa6));
    palette.setColor(QPalette::Disabled, QPalette::Link, disabledText);
    return palette;
}

// A box of the quit comes up on its own, once the store is done, over whatever the user is
// doing: a key or a click meant for another window at that moment (Return in an editor) would
// close it unread. Its OK takes nothing for a moment, then the keyboard.
void takesAnswersAfterAMoment(QMessageBox &box) {
    QAbstractButton *ok = box.button(QMessageBox::Ok);
    ok->setEnabled(false);
    QTimer::singleShot(TavrinApp::quitBoxGraceMs, ok, [ok] {
        ok->setEnabled(true);
        ok->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace

void TavrinApp::installPlatformHooks() {
    AppSettings::setAppearanceHook([](AppSettings::ColorTheme theme) {
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        if (!app)
            return;
        // The desktop's own palette, taken once before the app changes it.
        static const QPalette systemPalette = QApplication::palette();
        switch (theme) {
        case AppSettings::ColorTheme::dark:
            QApplication::setPalette(darkPalette());
            break;
        case AppSettings::ColorTheme::light:
            QApplication::setPalette(QApplication::style()->standardPalette());
            break;
        case AppSettings::ColorTheme::system:
            QApplication::setPalette(systemPalette);
            break;
        }
    });
    // A desktop without a dock: the window list shows the app's windows either way.
    AppSettings::setDockVisibilityHook([](bool) {});
}

std::unique_ptr<ChatStore> TavrinApp::openStoreOrExit(QuitSignals *quitSignals) {
    return TavrinAppCommon::sharedModelContainerOrExit([quitSignals](const QString &refusal) {
        // Started from the desktop's menu there is no terminal to read the error in.
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), refusal, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        ErrorAlert::keepTitleWhole(&box);
        // No event loop of the app runs yet to quit: a logout or Ctrl+C ends the box instead.
        if (quitSignals)
            QObject::connect(quitSignals, &QuitSignals::received, &box, &QDialog::reject);
        box.exec();
    });
}

TavrinApp::TavrinApp(std::unique_ptr<ChatStore> store, AppSettings &settings, QObject *parent)
    : TavrinApp(std::move(store), settings, AIService::currentKeysServices(), parent) {}

TavrinApp::TavrinApp(std::unique_ptr<ChatStore> store, AppSettings &settings,
                     ServiceLookup services, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_settings(settings)
    , m_services(std::move(services))
    , m_updater(
          new Updater(Updater::configuredFeed(), QCoreApplication::applicationVersion(), this))
    , m_windowsManager(new WindowsManager(
          settings, GlobalHotKey::create(),
          [this](std::function<void()> closeQuickPanel,
                 std::function<void()> openMainWindowIfNeeded) {
              GPTTools &tools = m_services.sharedTools();
              return QuickPromptViewModel::create(
                  CoordinatorSending::factory(m_services.services().chat,
                                              m_services.toolEnvironment()),
                  [&tools](const Chat &chat) { return chatToolDefinitions(tools, chat); },
                  {std::move(closeQuickPanel), std::move(openMainWindowIfNeeded)});
          },
          [this] {
              if (WindowRegistry::find(QStringLiteral("Chat")).isEmpty())
                  m_windows.open(mainWindowID);
          },
          this)) {
    // Ctrl+Q quits from every window, as from the chat window's menu.
    new QuitKey(this);
    connect(m_windowsManager, &WindowsManager::hotKeyProblem, this, &TavrinApp::showHotKeyProblem);
    // The alert would tell of a combination that works by now.
    connect(m_windowsManager, &WindowsManager::hotKeyProblemSolved, this, [this] {
        if (m_hotKeyAlert)
            m_hotKeyAlert->close();
    });
    // A setting the file did not take lasts only until the app quits: the user hears of it.
    connect(&m_settings, &AppSettings::writeFailed, this, &TavrinApp::showSettingsWriteFailure);
    // The active-directory tool asks the user through the folder dialog.
    DirectoryChooser::setShared(std::make_shared<FileDialogDirectoryChooser>());
    AssistantMessageView::setToolLabelLookup(
        [&tools = m_services.sharedTools()](const QString &name) {
            return tools.functionLabel(name);
        });
    // The message lists preview a file fragment the way the fragments window does.
    FileFragmentView::setPreviewFactory([](std::shared_ptr<ChatFragment> fragment) -> QWidget * {
        return new FragmentPreviewView(std::move(fragment), true, 0);
    });
    m_updater->start();
    connect(m_updater, &Updater::checkFinished, this, [](const QString &message) {
        // The message may quote the update feed: plain text.
        QMessageBox box(QMessageBox::Information, QStringLiteral("Check for Updates"), message);
        box.setTextFormat(Qt::PlainText);
        ErrorAlert::keepTitleWhole(&box);
        // Asked for from a chat window's menu: the answer is that window's.
        SecondaryWindow::belongTo(&box, WindowRegistry::front(QStringLiteral("Chat")));
        box.exec();
    });
    declareScenes();
    if (m_store) {
        // Whenever the store closes, the replies still streaming go in before.
        m_store->setBeforeClose([] { ChatServiceCoordinator::saveRepliesInFlight(); });
        // A change the store could not make is lost: the user hears of it.
        connect(m_store.get(), &ChatStore::operationFailed, this, &TavrinApp::showStoreFailure);
        connect(m_store.get(), &ChatStore::damageFound, this, &TavrinApp::showStoreDamage);
        // A read that failed changed nothing: the user hears what could not be read.
        connect(m_store.get(), &ChatStore::readFailed, this, &TavrinApp::showStoreReadFailure);
        // The check of the file goes on beside the first window; a file it refuses ends the run
        // as one that could not be opened does.
        auto *checking = new QFutureWatcher<void>(this);
        connect(checking, &QFutureWatcherBase::finished, this, [this, checking] {
            checking->deleteLater();
            try {
                checking->future().waitForFinished();
            } catch (const StoreError &error) {
                refuseStore(error);
            }
        });
        checking->setFuture(m_store->checked());
    }
}

TavrinApp::~TavrinApp() {
    // Quitting has done this already; an app that goes without quitting (tests) does it here.
    endRunningCommands();
    drainStore();
    // The switch is the process's: an app made after this one (tests) starts exchanges again.
    if (m_quitting)
        ChatServiceCoordinator::setStartsExchanges(true);
}

void TavrinApp::beginQuit() {
    m_quitting = true;
    // Damage met from now on ends the store's writes: the file stays as the damage found it.
    if (m_store)
        m_store->stopWritingOnDamage();
    ChatServiceCoordinator::setStartsExchanges(false);
    m_windowsManager->stopShowingQuickPanel();
}

void TavrinApp::endRunningCommands() {
    // The commands' runs never resume once the event loop is over: their processes are ended
    // here as a stop ends them, or they would outlive the app, unseen.
    RunningCommands::endAll(GPTToolFunction::RunTerminalCommand::terminationGrace);
}

void TavrinApp::declareScenes() {
    AppMenus::Actions actions;
    actions.newChatWindow = [this] {
        if (!m_quitting)
            m_windows.open(mainWindowID);
    };
    // Opened from a chat window's menu, the About box is that window's, as its dialogs are.
    actions.about = [this] {
        if (!m_quitting)
            m_windows.open(aboutWindowID, WindowRegistry::front(QStringLiteral("Chat")));
    };
    actions.showChatWindow = [this] { showChatWindow(); };
    actions.settings = [this] { showSettingsWindow(); };
    actions.quickPrompt = [this] { showQuickPrompt(); };
    actions.quit = [this] { quit(); };
    actions.updater = m_updater;
    actions.help = HelpDocument::find(QCoreApplication::applicationDirPath());
    actions.openURL = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    m_windows.registerScene(mainWindowID, WindowRegistry::Kind::group, [this, actions] {
        auto *window = new MainWindow(m_store.get(), m_settings, m_services);
        // The chat window's knowledge and fragments buttons open their scenes when declared.
        window->contentView()->setOpenWindow([this](const QString &scene) {
            if (!m_quitting)
                m_windows.open(scene);
        });
        AppMenus::populate(*window->menuBar(), actions);
        return window;
    });
    m_windows.registerScene(settingsWindowID, WindowRegistry::Kind::group, [this] {
        auto *settings =
            new SettingsView(SettingsView::Settings::general, m_settings, &m_services.sharedTools(),
                             AutostartEntry(QGuiApplication::desktopFileName(),
                                            QCoreApplication::applicationFilePath()));
        settings->setAttribute(Qt::WA_DeleteOnClose);
        return settings;
    });
    m_windows.registerScene(aboutWindowID, WindowRegistry::Kind::single, [] {
        auto *about = new AboutView;
        about->setWindowTitle(QStringLiteral("About"));
        return about;
    });
    // The fragments of the chat in front, following it as the main window changes chats.
    m_windows.registerScene(fragmentsWindowID, WindowRegistry::Kind::single, [] {
        auto *window = new ChatFragmentsWindow;
        window->setChat(AppState::shared().selectedChat());
        connect(&AppState::shared(), &AppState::selectedChatChanged, window,
                [window] { window->setChat(AppState::shared().selectedChat()); });
        return window;
    });
    // The knowledge files of the chat in front, following it likewise.
    m_windows.registerScene(knowledgeWindowID, WindowRegistry::Kind::single, [this] {
        auto *window = new ChatKnowledgeWindow(m_services.services().embeddings);
        window->setChat(AppState::shared().selectedChat());
        connect(&AppState::shared(), &AppState::selectedChatChanged, window,
                [window] { window->setChat(AppState::shared().selectedChat()); });
        return window;
    });
}

void TavrinApp::installTrayItem() {
    if (m_trayItem)
        return;
    auto menu = std::make_unique<QMenu>();
    AppMenus::Actions actions;
    actions.showChatWindow = [this] { showChatWindow(); };
    actions.settings = [this] { showSettingsWindow(); };
    actions.quickPrompt = [this] { showQuickPrompt(); };
    actions.quit = [this] { quit(); };
    AppMenus::populateTray(*menu, actions);
    AppMenus::showQuickPromptShortcut(*menu, m_windowsManager->registeredShortcut());
    connect(m_windowsManager, &WindowsManager::registeredShortcutChanged, menu.get(),
            [this, menu = menu.get()] {
                AppMenus::showQuickPromptShortcut(*menu, m_windowsManager->registeredShortcut());
            });
    m_trayItem = new TrayItem(std::move(menu), this);
    connect(m_trayItem, &TrayItem::triggered, this, &TavrinApp::showChatWindow);
}

namespace {
constexpr int trayFallbackMs = 3000;

// Calls `then` once, on the next turn of the event loop after the first expose of a window: by
// then the window's first frame is painted.
class FirstFrameWatcher final : public QObject {
public:
    FirstFrameWatcher(QWindow *window, std::function<void()> then)
        : QObject(window)
        , m_then(std::move(then)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                m_then();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> m_then;
};
} // namespace

void TavrinApp::finishStartAfterFirstFrame(QWidget *window) {
    const auto finish = [this] {
        installTrayItem();
        if (m_store)
            m_store->startCheck();
    };
    QWindow *handle = window ? window->windowHandle() : nullptr;
    if (!handle || handle->isExposed()) {
        finish();
        return;
    }
    new FirstFrameWatcher(handle, finish);
    // A window that is never shown (started minimised, closed at once) still gets its tray item,
    // and the store its check.
    QTimer::singleShot(trayFallbackMs, this, finish);
}

void TavrinApp::showChatWindow() {
    if (m_quitting)
        return;
    // The quick panel floats above every window; with its alert up it would keep the keyboard
    // from the window brought up, or lose it to nowhere. It closes, as it does whenever another
    // window takes the keyboard.
    if (FloatingPanel *panel = m_windowsManager->floatingPanel(); panel && panel->isVisible())
        panel->resignMainWindow();
    m_windows.showWindow(QStringLiteral("Chat"), mainWindowID);
}

void TavrinApp::showSettingsWindow() {
    if (m_quitting)
        return;
    m_windows.showWindow(SettingsView::settingsWindowTitle, settingsWindowID);
}

void TavrinApp::showQuickPrompt() {
    m_windowsManager->showQuickPanel();
}

void TavrinApp::showHotKeyProblem(const QString &message) {
    // One alert, showing the latest problem: a user trying combinations sees the last one.
    if (!m_hotKeyAlert) {
        m_hotKeyAlert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quick Prompt"),
                                        QString(), QMessageBox::Ok);
        m_hotKeyAlert->setTextFormat(Qt::PlainText);
        m_hotKeyAlert->setAttribute(Qt::WA_DeleteOnClose);
        ErrorAlert::keepTitleWhole(m_hotKeyAlert);
    }
    m_hotKeyAlert->setText(message);
    m_hotKeyAlert->open();
}

void TavrinApp::letQuitThrough(QWidget *alert) {
    QuitKey::giveTo(alert);
}

void TavrinApp::quit() {
    QCoreApplication::quit();
}

QCoro::Task<> TavrinApp::closeStore() {
    if (!m_store || !m_store->isOpen())
        co_return;
    m_closingStore = true;
    // The check's refusal came as the quit began: its box is read first. The windows hiding
    // below would close it too.
    if (m_tellingRefusal)
        co_await m_refusalTold.wait();
    // An alert still open about an earlier failure has had its say: what is lost is told below.
    // Hiding it with the windows would leave it behind, so it goes.
    delete m_storeAlert.data();
    delete m_damageAlert.data();
    delete m_readAlert.data();
    // Views carry edits still pending (the chat settings pane) into their chats when they hide;
    // that happens before the store's last try, not after.
    hideWindows();
    // The store's last try at the changes the file has not taken; then the file closes. Only
    // then is the user told what is lost: a box shown before the last try would call lost what
    // the file took once another program let go of it.
    QFuture<void> closed = m_store->closeFile();
    co_await closed;
    m_store->close();
    // The check may have refused the file while it closed: a change that waited for the check
    // keeps the close waiting for it. Its word may not have come here yet; it is told now, as
    // at any other time. Or its box came up meanwhile and is still to be answered.
    refuseStoreIfItsCheckFailed();
    if (m_tellingRefusal)
        co_await m_refusalTold.wait();
    // A file its check refused takes nothing: the refusal said so, whole, and what the close
    // could not make is part of it. So it is for damage met while the quit went on, which the
    // store knows of by now, whether its word has come here or not.
    if (m_storeRefused)
        co_return;
    if (const std::optional<StoreError> damage = m_store->writesStoppedBy();
        damage && m_damageAtQuit.isEmpty())
        m_damageAtQuit = damage->text();
    if (!m_damageAtQuit.isEmpty()) {
        tellDamageAtQuit();
        co_return;
    }
    if (!showUnsavedChanges())
        showFailureWhileClosing();
}

void TavrinApp::endQuitBoxesOn(QuitSignals *quitSignals) {
    m_quitSignals = quitSignals;
    if (quitSignals)
        connect(quitSignals, &QuitSignals::received, this, [this] { m_quitSignalled = true; });
}

void TavrinApp::execQuitBox(QMessageBox &box, bool onStandardError) {
    const auto toStandardError = [&box, onStandardError] {
        if (onStandardError)
            return;
        // As one line: a session's log keeps what nobody read.
        std::fprintf(
            stderr, "%s\n",
            qUtf8Printable(box.text().replace(QStringLiteral("\n\n"), QStringLiteral(" "))));
        std::fflush(stderr);
    };
    if (m_quitSignalled) {
        toStandardError();
        return;
    }
    takesAnswersAfterAMoment(box);
    if (m_quitSignals)
        connect(m_quitSignals, &QuitSignals::received, &box, &QDialog::reject);
    box.exec();
    if (m_quitSignalled)
        toStandardError();
}

void TavrinApp::hideWindows() {
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible())
            window->hide();
}

void TavrinApp::showFailureWhileClosing() {
    if (m_failureWhileClosing.isEmpty())
        return;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"), m_failureWhileClosing,
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    ErrorAlert::keepTitleWhole(&box);
    execQuitBox(box);
}

void TavrinApp::drainStore() {
    if (!m_store || !m_store->isOpen())
        return;
    // Views carry edits still pending (the chat settings pane) into their chats when they hide;
    // that happens before the store's queue is drained, not after.
    hideWindows();
    // Writes a live chat queued a moment ago must reach the file before the process ends; what
    // the file does not take is told once it is closed.
    m_store->close();
    if (!m_storeRefused)
        showUnsavedChanges();
}

void TavrinApp::refuseStore(const StoreError &error) {
    if (m_storeRefused)
        return;
    m_storeRefused = true;
    // Nothing starts from now on: what would be sent or opened could not be saved.
    beginQuit();
    // What they said is the same failure, told whole below.
    delete m_storeAlert.data();
    delete m_damageAlert.data();
    delete m_readAlert.data();
    // It comes up on its own over what the user is doing (typing a prompt): Return meant for
    // that would close it unread.
    m_tellingRefusal = true;
    tellRefusal(TavrinAppCommon::refusal(m_store->path(), error,
                                         TavrinAppCommon::FileLeft::asItWasMeanwhile));
    m_tellingRefusal = false;
    // A quit begun meanwhile waited for the box, and ends the run from here; otherwise the
    // refusal begins it.
    m_refusalTold.wake();
    QCoreApplication::quit();
}

void TavrinApp::tellDamageAtQuit() {
    m_storeRefused = true;
    tellRefusal(TavrinAppCommon::damageFoundAtQuit(m_store->path(), m_damageAtQuit));
}

void TavrinApp::tellRefusal(const QString &text) {
    std::fprintf(
        stderr, "%s\n",
        qUtf8Printable(QString(text).replace(QStringLiteral("\n\n"), QStringLiteral("\n"))));
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    ErrorAlert::keepTitleWhole(&box);
    execQuitBox(box, true);
}

void TavrinApp::refuseStoreIfItsCheckFailed() {
    if (m_storeRefused)
        return;
    QFuture<void> checked = m_store->checked();
    if (!checked.isValid() || !checked.isFinished())
        return;
    try {
        checked.waitForFinished();
    } catch (const StoreError &error) {
        refuseStore(error);
    }
}

void TavrinApp::showStoreFailure(const QString &message, bool changeWaits) {
    // A file its check refused takes no change: that was said once, whole.
    if (m_storeRefused)
        return;
    if (m_closingStore) {
        // A refused change still waits: the store's last try writes it, or the quit's box names
        // it as lost. Saying "could not be saved" here would be wrong when the last try takes it.
        if (changeWaits)
            return;
        if (m_failureWhileClosing.isEmpty())
            m_failureWhileClosing = QStringLiteral("A change could not be saved: ") + message;
        return;
    }
    // One alert at a time: a store that fails once usually fails for every change after.
    if (m_storeAlert)
        return;
    m_storeAlert = openStoreAlert(QStringLiteral("A change could not be saved: ") + message);
}

QMessageBox *TavrinApp::openStoreAlert(const QString &text) {
    auto *alert =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Error"), text, QMessageBox::Ok);
    alert->setTextFormat(Qt::PlainText);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    ErrorAlert::keepTitleWhole(alert);
    // Modal to its chat window only, as open() makes it, and said before its window is made: a
    // window made first, then made window-modal, is modal to the whole app in Qt, and the tray's
    // menu would not open until OK.
    alert->setWindowModality(Qt::WindowModal);
    // The alert is about what the user just did: it belongs to the chat window in front, so the
    // desktop keeps it above that window rather than under it after a click there.
    SecondaryWindow::belongTo(alert, WindowRegistry::front(QStringLiteral("Chat")));
    letQuitThrough(alert);
    alert->open();
    return alert;
}

void TavrinApp::showStoreDamage(const QString &reason) {
    if (m_storeRefused)
        return;
    // Met while the app quits, it is told once the store has closed, as the check's refusal is.
    if (m_quitting) {
        if (m_damageAtQuit.isEmpty())
            m_damageAtQuit = reason;
        return;
    }
    const QString text =
        QStringLiteral("Tavrin found its chat store %1 damaged: %2\n\nWhat the damaged part of "
                       "the file holds can be neither read nor saved.")
            .arg(m_store->path(), reason);
    // Said once: every read of the damaged part meets it again.
    if (m_damageAlert)
        return;
    m_damageAlert = openStoreAlert(text);
}

void TavrinApp::showStoreReadFailure(const QString &message) {
    // What a window could not show is no longer asked for once the windows go.
    if (m_closingStore || m_readAlert || m_storeRefused)
        return;
    m_readAlert = openStoreAlert(message);
}

bool TavrinApp::showUnsavedChanges() {
    const ChatStore::Unsaved unsaved = m_store->unsaved();
    if (unsaved.changes == 0 && unsaved.notKept.isEmpty())
        return false;
    // The chats are named, not the store's writes counted: one prompt and its reply make
    // several, which mean nothing to the user. A chat still loaded goes by its latest title (a
    // rename among what is lost); one no window holds (a star or a deletion given from the
    // list) by the title its file holds.
    QStringList titles;
    for (const qint64 chatId : unsaved.chatIds) {
        std::optional<QString> title;
        if (const std::shared_ptr<Chat> chat = m_store->liveChats().find({chatId}))
            title = chat->title();
        else if (const auto stored = unsaved.storedTitles.constFind(chatId);
                 stored != unsaved.storedTitles.cend())
            title = *stored;
        titles.append(
            QStringLiteral("\u201c%1\u201d").arg(title.value_or(QStringLiteral("New Chat"))));
    }
    if (titles.isEmpty() && unsaved.changes > 0)
        titles.append(QStringLiteral("a chat"));
    // A temporary chat the store could not keep goes by the title it had then: it is in no file.
    QStringList notKept;
    for (const std::optional<QString> &title : unsaved.notKept)
        notKept.append(
            QStringLiteral("\u201c%1\u201d").arg(title.value_or(QStringLiteral("New Chat"))));
    QStringList lost;
    if (!titles.isEmpty())
        lost.append(QStringLiteral("Not saved: the latest changes of %1.")
                        .arg(titles.join(QStringLiteral(", "))));
    if (!notKept.isEmpty())
        lost.append(QStringLiteral("Not kept: the temporary %1 %2.")
                        .arg(notKept.size() == 1 ? QStringLiteral("chat") : QStringLiteral("chats"),
                             notKept.join(QStringLiteral(", "))));
    const bool oneChatNotKept = titles.isEmpty() && notKept.size() == 1;
    const QString failed = !titles.isEmpty()
                               ? QStringLiteral("save the latest changes to its chats")
                           : oneChatNotKept ? QStringLiteral("keep a temporary chat")
                                            : QStringLiteral("keep its temporary chats");
    const QString text =
        QStringLiteral("Tavrin could not %1 in %2: %3\n\n%4 %5 lost when Tavrin quits; what was "
                       "saved before stays as it was.")
            .arg(failed, m_store->path(), unsaved.reason, lost.join(u' '),
                 oneChatNotKept ? QStringLiteral("It is") : QStringLiteral("They are"));
    // The alert of the first failure says less: this one takes its place.
    if (m_storeAlert)
        m_storeAlert->close();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    ErrorAlert::keepTitleWhole(&box);
    execQuitBox(box);
    return true;
}

void TavrinApp::showSettingsWriteFailure(const QString &filePath) {
    const QString message = QStringLiteral("Tavrin could not save its settings to %1. Changes made "
                                           "now are lost when Tavrin quits.")
                                .arg(filePath);
    // The settings report a run of failures once; a new run after a good write shows the alert
    // again, or brings back the one still open. The app's own error alert, as for the autostart
    // entry: the path is shown as written.
    if (!m_settingsAlert)
        m_settingsAlert = ErrorAlert::make(nullptr);
    m_settingsAlert->setText(message);
    m_settingsAlert->open();
}

void TavrinApp::showNotAdded(const QList<KnowledgeBeingAdded::NotAdded> &knowledge,
                             const QList<PromptBeingRead::FileNotRead> &attachments) {
    // A file its check refused takes nothing: the refusal said so, whole.
    if ((knowledge.isEmpty() && attachments.isEmpty()) || m_storeRefused)
        return;
    QStringList paragraphs;
    // Each kind of file: what happened to the files, each named with its chat, then what to do.
    // `what` takes "file" or "files" and the names.
    const auto tell = [&paragraphs](const QList<std::pair<QString, std::optional<QString>>> &files,
                                    const QString &what, const QString &forOne,
                                    const QString &forMany) {
        if (files.isEmpty())
            return;
        QStringList names;
        for (const auto &[file, chatTitle] : files)
            names.append(QStringLiteral("\u201c%1\u201d of \u201c%2\u201d")
                             .arg(file, chatTitle.value_or(QStringLiteral("New Chat"))));
        const bool one = files.size() == 1;
        paragraphs.append(what.arg(one ? QStringLiteral("file") : QStringLiteral("files"),
                                   names.join(QStringLiteral(", "))));
        paragraphs.append(one ? forOne : forMany);
    };
    QList<std::pair<QString, std::optional<QString>>> files;
    for (const KnowledgeBeingAdded::NotAdded &file : knowledge)
        files.append({QFileInfo(file.path).fileName(), file.chatTitle});
    tell(files,
         QStringLiteral("Not added: the knowledge %1 %2, still being added when Tavrin quit."),
         QStringLiteral("It is not in its chat; add it again in Chat Knowledge."),
         QStringLiteral("They are not in their chats; add them again in Chat Knowledge."));
    files.clear();
    for (const PromptBeingRead::FileNotRead &file : attachments)
        files.append({file.fileName, file.chatTitle});
    tell(files, QStringLiteral("Not attached: the %1 %2, still being read when Tavrin quit."),
         QStringLiteral(
             "Its prompt is kept in its chat, unsent, without it; attach it again there."),
         QStringLiteral("Their prompts are kept in their chats, unsent, without them; attach them "
                        "again there."));
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"),
                    paragraphs.join(QStringLiteral("\n\n")), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    ErrorAlert::keepTitleWhole(&box);
    execQuitBox(box);
}
