#pragma once

#include "app/AppServices.h"
#include "app/Updater.h"
#include "app/WindowRegistry.h"
#include "engine/PromptBeingRead.h"
#include "knowledge/Wakeup.h"
#include "ui/knowledge/KnowledgeBeingAdded.h"

#include <QMessageBox>
#include <QObject>
#include <QPalette>
#include <QPointer>

#include <QCoroTask>

#include <memory>

class AppSettings;
class ChatStore;
class QuitSignals;
class QWidget;
class StoreError;
class TrayItem;
class WindowsManager;

// The application: owns the chat store, the tool registries, the updater, the window scenes and
// the tray item for the whole run. One per process.
class TavrinApp final : public QObject {
    Q_OBJECT
public:
    static inline const QString mainWindowID = QStringLiteral("main-window");
    static inline const QString aboutWindowID = QStringLiteral("about-window");
    static inline const QString fragmentsWindowID = QStringLiteral("chat-fragments");
    // The knowledge files of the chat the main window shows.
    static inline const QString knowledgeWindowID = QStringLiteral("chat-knowledge");
    static inline const QString settingsWindowID = QStringLiteral("settings-window");

    // Hooks for the settings' appearance and dock policy; installed before the settings exist.
    static void installPlatformHooks();
    // Opens the chat store where Tavrin keeps it. When it cannot be opened, the user is shown
    // why and what became of the file, and the process ends with a failure: Tavrin cannot run
    // without its store. A quit signal (`quitSignals`) ends it as the box's OK does.
    static std::unique_ptr<ChatStore> openStoreOrExit(QuitSignals *quitSignals = nullptr);

    TavrinApp(std::unique_ptr<ChatStore> store, AppSettings &settings, QObject *parent = nullptr);
    // With other services in place of the providers' (tests).
    TavrinApp(std::unique_ptr<ChatStore> store, AppSettings &settings, ServiceLookup services,
              QObject *parent = nullptr);
    ~TavrinApp() override;

    WindowRegistry &windows() { return m_windows; }
    Updater &updater() { return *m_updater; }
    WindowsManager &windowsManager() { return *m_windowsManager; }
    ChatStore *store() const { return m_store.get(); }
    AppSettings &settings() { return m_settings; }
    // Shows the tray item while a tray host exists, also one that starts later; while there is
    // none the app quits with its last window, so it never runs on unreachable.
    void installTrayItem();
    // The same once `window` has shown its first frame (at once when there is no window), and
    // then the check of the store's whole file starts, which the window did not wait for.
    void finishStartAfterFirstFrame(QWidget *window);

    // The quit has begun: from now on no window opens (the tray's entries, the menus, the hot
    // key) and no exchange starts, so nothing takes the user's typing that the quit would lose.
    void beginQuit();
    bool isQuitting() const { return m_quitting; }
    // The check of the store's file, which goes on after the window shows, refused it (or damage
    // met before it passed, or while the app quit): the user was told as for a store that could
    // not be opened, and the app quits; the run has failed.
    bool storeRefused() const { return m_storeRefused; }

    // An alert over a chat window holds the keyboard, so that window's Quit (Ctrl+Q) is out of
    // reach while it waits for OK: this gives the alert the shortcut, and Ctrl+Q quits from it.
    // (Every window of the app takes it as it shows; this gives it before.)
    static void letQuitThrough(QWidget *alert);

    void showChatWindow();
    // Brings every settings window to the front, opening one when there is none.
    void showSettingsWindow();
    void showQuickPrompt();
    void quit();
    // Carries what open views hold into their chats (the windows hide), then the store makes
    // its last try at every change and closes. Changes the file still does not take are lost:
    // once the file is closed, so that nothing is written after it, the user is told which
    // chats they belong to, and where the store is, before the app goes on.
    void drainStore();
    // The same for the quit, awaited: the event loop runs while the store waits for its file
    // (another program's lock), and no step of it fails. The store's failures meanwhile raise
    // no alert each: one box at the end says what was not stored.
    QCoro::Task<> closeStore();
    // A quit signal (a logout, the terminal closed) ends the quit's boxes as their OK does, and
    // once one has come the quit shows them no more: nobody may be there to answer, and the
    // session waits for Tavrin to end. What they say goes to standard error then.
    void endQuitBoxesOn(QuitSignals *quitSignals);
    // The quit's box of the knowledge files it stopped before they were added, and of the files
    // attached to prompts it kept unsent before they were read, each named with its chat, once
    // the store has closed; none for no file, or when the store's check refused the file (that
    // refusal said what is lost).
    void showNotAdded(const QList<KnowledgeBeingAdded::NotAdded> &knowledge,
                      const QList<PromptBeingRead::FileNotRead> &attachments);
    // How long the quit's boxes (what is lost) take no key and no click after they show: typing
    // meant for another window as one came up does not answer it unread.
    static constexpr int quitBoxGraceMs = 800;

private:
    void declareScenes();
    void endRunningCommands();
    void showStoreFailure(const QString &message, bool changeWaits);
    void showStoreDamage(const QString &reason);
    void showStoreReadFailure(const QString &message);
    // The store's check refused its file: nothing was written to it, and nothing is; the user is
    // told so, and the app quits.
    void refuseStore(const StoreError &error);
    // Once the store has closed: a refusal its check met meanwhile, not told yet, is told now.
    void refuseStoreIfItsCheckFailed();
    // Once the store has closed: damage met while the quit went on (the check had passed) is
    // told as the check's refusal is, and the run has failed.
    void tellDamageAtQuit();
    // The store's refusal: on standard error at once, then in its box, which waits for OK
    // unless a quit signal came (execQuitBox()).
    void tellRefusal(const QString &text);
    // A store alert, open over the chat window in front; it deletes itself when closed.
    QMessageBox *openStoreAlert(const QString &text);
    // Shows the first failure the store met while closing, unless the box of unsaved changes
    // has said it.
    void showFailureWhileClosing();
    // Once the store has closed: tells of the changes it did not take, if any, and waits for
    // the user to read it.
    bool showUnsavedChanges();
    // Shows a box of the quit (what is lost) and waits for its OK, or for a quit signal.
    // `onStandardError`: its text was written there already.
    void execQuitBox(QMessageBox &box, bool onStandardError = false);
    // Hides every window; views carry their pending edits into their chats as they hide.
    void hideWindows();
    void showSettingsWriteFailure(const QString &filePath);
    void showHotKeyProblem(const QString &message);

    std::unique_ptr<ChatStore> m_store;
    AppSettings &m_settings;
    AppServices m_services;
    Updater *m_updater;
    WindowsManager *m_windowsManager;
    WindowRegistry m_windows;
    TrayItem *m_trayItem = nullptr;
    QPointer<QMessageBox> m_storeAlert;
    QPointer<QMessageBox> m_damageAlert;
    QPointer<QMessageBox> m_readAlert;
    bool m_closingStore = false;
    bool m_quitting = false;
    bool m_storeRefused = false;
    // The refusal's box waits for its OK: the quit waits for it too, since the end of the event
    // loop would take the box away unread.
    bool m_tellingRefusal = false;
    Wakeup m_refusalTold;
    QString m_failureWhileClosing;
    QString m_damageAtQuit; // the reason of the first damage met while the quit went on
    QPointer<QuitSignals> m_quitSignals;
    bool m_quitSignalled = false;
    QPointer<QMessageBox> m_settingsAlert;
    QPointer<QMessageBox> m_hotKeyAlert;
};
