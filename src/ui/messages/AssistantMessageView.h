#pragma once

#include "ui/messages/AssistantMessageViewModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class ChatMessage;
class ChatToolCall;
class MarkdownBlocksView;
class MessageHoverMenu;
#include <QMessageBox>
class ToolCallsView;

// One reply of a model: the model's avatar, the reply as Markdown blocks (parsed again whenever
// it is shown and whenever its text changes), a row per tool call, and the hover menu. The view
// changes no chat; regenerate, delete and scroll to top are posted as notifications.
class AssistantMessageView final : public QWidget {
    Q_OBJECT
public:
    using ViewModel = AssistantMessageViewModel;

    static const QString regenerateNotification;
    static const QString deleteNotification;
    static const QString scrollToTopNotification;
    static const QString dontShowAlertKey;

    // The label of a tool by its function name, from the main tool registry ("Unavailable
    // function" when it holds none); a lookup can be set in its place.
    using ToolLabelLookup = std::function<QString(const QString &functionName)>;
    static void setToolLabelLookup(ToolLabelLookup lookup);
    static QString toolLabel(const QString &functionName);

    AssistantMessageView(std::shared_ptr<ChatMessage> message, ViewModel *viewModel,
                         QWidget *parent = nullptr);

    ViewModel *viewModel() const { return m_viewModel; }
    MarkdownBlocksView *blocksView() const { return m_blocks; }
    MessageHoverMenu *hoverMenu() const { return m_menu; }
    ToolCallsView *toolCallsView() const { return m_toolCalls; }
    QWidget *avatar() const { return m_avatar; }
    QString avatarName() const { return m_avatarName; }
    bool hovering() const { return m_hovering; }
    bool showRegenrateAlert() const { return m_alert != nullptr; }
    QMessageBox *regenerateAlert() const { return m_alert; }

protected:
    void showEvent(QShowEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHovering(bool hovering);
    void showAlert();
    void updateToolCalls();

    std::shared_ptr<ChatMessage> m_message;
    ViewModel *m_viewModel;
    QWidget *m_avatar;
    QString m_avatarName;
    MarkdownBlocksView *m_blocks;
    ToolCallsView *m_toolCalls;
    MessageHoverMenu *m_menu;
    bool m_hovering = false;
    QPointer<QMessageBox> m_alert;
};
