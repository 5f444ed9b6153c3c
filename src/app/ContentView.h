#pragma once

#include <QWidget>

class AppServices;
class AppSettings;
class ChatStore;
class ChatSettingsView;
class ChatView;
class ContentViewModel;
class QStackedWidget;
class TextButton;

// The root view of a main window: the API-key gate while no provider key is set (decided once,
// when the view first comes on screen and the keyring has answered), otherwise the chat list, the
// chat and its side panel. It turns the "newChat" and "makeChatPersistant" notifications into new
// and kept chats.
class ContentView final : public QWidget {
    Q_OBJECT
public:
    static inline const QString gateText =
        QStringLiteral("You need at least one API key to begin.");
    static inline const QString newChatNotification = QStringLiteral("newChat");
    static inline const QString makeChatPersistantNotification =
        QStringLiteral("makeChatPersistant");

    // How long the first showing waits for the keyring before deciding on the keys it has.
    static constexpr int keyringWaitMs = 3000;

    ContentView(ChatStore *store, AppSettings &settings, const AppServices &services,
                QWidget *parent = nullptr);

    ContentViewModel &viewModel() const { return *m_viewModel; }
    bool showsGate() const;
    // The first showing, until the keyring has answered: neither the gate nor the chats.
    bool waitsForKeys() const;
    TextButton *continueButton() const { return m_continue; }
    // None until a chat is first shown.
    ChatView *chatView() const { return m_chatView; }
    ChatSettingsView *chatSettingsView() const { return m_chatSettings; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makeGate();
    QWidget *makeSplitView();
    QWidget *makeEmptyState();
    void decideGate();
    void continuePressed();
    void updateCentre();
    void onNotification(const QString &name, const QVariant &object);

    ChatStore *m_store;
    AppSettings &m_settings;
    const AppServices &m_services;
    ContentViewModel *m_viewModel;
    bool m_appeared = false;
    bool m_gateDecided = false;
    QStackedWidget *m_main = nullptr;
    QWidget *m_waiting = nullptr;
    QWidget *m_gate = nullptr;
    QWidget *m_split = nullptr;
    TextButton *m_continue = nullptr;
    QStackedWidget *m_centre = nullptr;
    QWidget *m_progress = nullptr;
    QWidget *m_emptyState = nullptr;
    ChatView *m_chatView = nullptr;
    ChatSettingsView *m_chatSettings = nullptr;
};
