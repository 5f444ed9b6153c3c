#pragma once

#include <QVariant>
#include <QWidget>

#include "app/AppState.h"
#include "ui/chat/ChatExtraView.h"

#include <functional>

class AppServices;
class AppSettings;
class Chat;
class ChatListModel;
class ChatListView;
class ChatStore;
class ChatSettingsView;
class ChatView;
class ChatWindowToolbar;
class ContentViewModel;
class QStackedWidget;
class SlideSplitView;
class TextButton;

// The root view of a main window: the API-key gate while no provider key is set (decided once,
// when the view first comes on screen and the keyring has answered), otherwise the chat list, the
// chat and its side panel. It turns the "newChat" and "makeChatPersistant" notifications into new
// and kept chats: each is one window's business, so one command makes one chat, and the other
// chat windows stay on the chats they show.
class ContentView final : public QWidget {
    Q_OBJECT
public:
    static inline const QString gateText =
        QStringLiteral("You need at least one API key to begin.");
    static inline const QString newChatNotification = QStringLiteral("newChat");
    static inline const QString makeChatPersistantNotification =
        QStringLiteral("makeChatPersistant");
    // The reply of a chat kept while it came in failed where no window ran it (the quick
    // prompt's, after its panel closed): a map of "chat" and "errorMessage".
    static inline const QString keptChatFailedNotification = QStringLiteral("keptChatFailed");
    // What the quick prompt's field held when its chat was kept (a prompt given back by a
    // refusal, or typed and not sent, and its files): a map of "chat", "text" and
    // "attachments", for the prompt of the window that keeps the chat.
    static inline const QString keptChatPromptNotification = QStringLiteral("keptChatPrompt");

    // How long the first showing waits for the keyring before deciding on the keys it has.
    static constexpr int keyringWaitMs = 3000;

    ContentView(ChatStore *store, AppSettings &settings, const AppServices &services,
                QWidget *parent = nullptr);
    ~ContentView() override;

    // The "newChat" object for the chat window `window` alone, as its menu posts it: a map of
    // "temporary" (a Boolean) and "window". A Boolean alone (true: a temporary chat) names no
    // window and reaches every root view.
    static QVariant newChatObject(bool temporary, QWidget *window);

    ContentViewModel &viewModel() const { return *m_viewModel; }
    bool showsGate() const;
    // The first showing, until the keyring has answered: neither the gate nor the chats.
    bool waitsForKeys() const;
    TextButton *continueButton() const { return m_continue; }
    // None until a chat is first shown.
    ChatView *chatView() const { return m_chatView; }
    ChatWindowToolbar *toolbar() const { return m_toolbar; }
    SlideSplitView *splitView() const { return m_splitView; }
    // Where the keyboard goes when it has to go somewhere and no place of the user's is left:
    // the prompt of the chat shown, else the first key field of the gate, else the chat list or
    // the new-chat button. None while the keyring or a chat is still on its way.
    QWidget *keyboardHome() const;
    ChatListView *chatList() const { return m_chatList; }
    ChatListModel *chatListModel() const { return m_chatListModel; }
    ChatExtraView *sidePane() const { return m_sidePane; }

    // Opens an app window by scene identifier ("chat-fragments", "chat-knowledge").
    void setOpenWindow(std::function<void(const QString &scene)> openWindow);
    // What the side pane shows for a chat: the per-chat settings view.
    void setChatSettingsFactory(ChatExtraView::SettingsViewFactory factory);
    void installChatSettings();

protected:
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeGate();
    QWidget *makeSplitView();
    QWidget *makeEmptyState();
    void decideGate();
    void continuePressed();
    void startNewChat(bool temporary);
    void updateCentre();
    void updateSidePane();
    void makeChatView();
    // The toolbar's "Keep" follows a keep of the chat shown.
    void followKeeping();
    // The keyboard is on a control that is no longer on screen, or on none: it goes home, or
    // waits on no control while there is none yet.
    void sendKeyboardHome(QWidget *focus);
    // The keyboard waiting (or on no control) goes home once there is one.
    void settleKeyboard();
    void onNotification(const QString &name, const QVariant &object);
    void showKeptChatError();
    // Whether this window holds work of the user's for the chat that is not in it yet.
    bool holdsUnsentWork(const Chat &chat) const;
    // Shows a chat the store did not keep, which this window cannot show, in another chat window
    // that can: one open, else a new one.
    void placeNotKeptChat(const std::shared_ptr<Chat> &chat, const QString &message);

    ChatStore *m_store;
    AppSettings &m_settings;
    const AppServices &m_services;
    ContentViewModel *m_viewModel;
    bool m_appeared = false;
    bool m_gateDecided = false;
    bool m_focusPromptOfNextChat = false;
    QWidget *m_keyboardWait = nullptr;
    QStackedWidget *m_main = nullptr;
    QWidget *m_waiting = nullptr;
    QWidget *m_gate = nullptr;
    QWidget *m_split = nullptr;
    TextButton *m_continue = nullptr;
    QStackedWidget *m_centre = nullptr;
    QWidget *m_progress = nullptr;
    QWidget *m_emptyState = nullptr;
    ChatView *m_chatView = nullptr;
    ChatWindowToolbar *m_toolbar = nullptr;
    SlideSplitView *m_splitView = nullptr;
    ChatListModel *m_chatListModel = nullptr;
    ChatListView *m_chatList = nullptr;
    QStackedWidget *m_side = nullptr;
    QWidget *m_sideEmpty = nullptr;
    ChatExtraView *m_sidePane = nullptr;
    std::function<void(const QString &)> m_openWindow;
    // Keeps the chat shown here in front for the knowledge and fragments windows while this
    // window shows it.
    AppState::ShownChat m_inFront;
};
