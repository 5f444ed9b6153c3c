#pragma once

#include <QWidget>

class AppSettings;
class ChatStore;
class ContentViewModel;
class QLabel;
class QStackedWidget;
class TextButton;

// The root view of a main window: the API-key gate while no provider key is set (decided once,
// when the view first comes on screen), otherwise the chat list, the chat and its side panel.
// It turns the "newChat" and "makeChatPersistant" notifications into new and kept chats.
class ContentView final : public QWidget {
    Q_OBJECT
public:
    static inline const QString gateText =
        QStringLiteral("You need at least one API key to begin.");
    static inline const QString newChatNotification = QStringLiteral("newChat");
    static inline const QString makeChatPersistantNotification =
        QStringLiteral("makeChatPersistant");

    ContentView(ChatStore *store, AppSettings &settings, QWidget *parent = nullptr);

    ContentViewModel &viewModel() const { return *m_viewModel; }
    bool showsGate() const;
    TextButton *continueButton() const { return m_continue; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makeGate();
    QWidget *makeSplitView();
    QWidget *makeEmptyState();
    void continuePressed();
    void updateCentre();
    void onNotification(const QString &name, const QVariant &object);

    ChatStore *m_store;
    AppSettings &m_settings;
    ContentViewModel *m_viewModel;
    bool m_appeared = false;
    QStackedWidget *m_main = nullptr;
    QWidget *m_gate = nullptr;
    QWidget *m_split = nullptr;
    TextButton *m_continue = nullptr;
    QStackedWidget *m_centre = nullptr;
    QWidget *m_progress = nullptr;
    QWidget *m_emptyState = nullptr;
    QLabel *m_chatPlaceholder = nullptr;
};
