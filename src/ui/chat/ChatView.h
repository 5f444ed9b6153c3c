#pragma once

#include "knowledge/FileAttachment.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>

class AttachedFilesBar;
class Chat;
class ChatMessagesViewNew;
class ChatViewModel;
class DropFilesModel;
class FilePicker;
class PromptBarView;
class QLabel;

class QHBoxLayout;
class QVBoxLayout;

// The centre of the main window: the top bar, the message list and the prompt area (attached
// files over the prompt bar) of one chat. The whole view takes dropped files. It presents and
// forwards; the view model does the work.
class ChatView final : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of the view model; the picker defaults to the system's file dialog.
    explicit ChatView(ChatViewModel *viewModel, std::unique_ptr<FilePicker> picker = {},
                      QWidget *parent = nullptr);
    ~ChatView() override;

    // Without a chat the view is empty and the view model is not told.
    void setChat(const std::shared_ptr<Chat> &chat);
    std::shared_ptr<Chat> chat() const { return m_chat; }

    // The slot the top bar fills.
    void setTopBar(QWidget *topBar);

    ChatViewModel *viewModel() const { return m_viewModel; }
    DropFilesModel *dropFilesModel() const { return m_dropFilesModel; }
    ChatMessagesViewNew *messageList() const { return m_messageList; }
    PromptBarView *promptBar() const { return m_promptBar; }
    AttachedFilesBar *attachedFilesBar() const { return m_filesBar; }
    QWidget *dropOverlay() const { return m_dropOverlay; }
    QMessageBox *errorAlert() const { return m_errorAlert; }

    void stopGenerating();
    void openFilePicker();
    // A prompt and its files that come back to this window from elsewhere (the quick prompt's
    // field when its chat is kept here): the text before what the prompt holds, the files after
    // those attached.
    void giveBack(const QString &text, const FileAttachmentList &attachments);

    static constexpr int maximumFilesBarHeight = 70;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildPromptArea(QVBoxLayout *column);
    void buildDropOverlay();
    void onNotification(const QString &name, const QVariant &object);
    void followAttachments();
    void followError();
    void updateMessageList();

    ChatViewModel *m_viewModel = nullptr;
    std::unique_ptr<FilePicker> m_picker;
    DropFilesModel *m_dropFilesModel = nullptr;
    std::shared_ptr<Chat> m_chat;
    QWidget *m_content = nullptr;
    QHBoxLayout *m_topBarSlot = nullptr;
    ChatMessagesViewNew *m_messageList = nullptr;
    AttachedFilesBar *m_filesBar = nullptr;
    PromptBarView *m_promptBar = nullptr;
    QWidget *m_dropOverlay = nullptr;
    QPointer<QMessageBox> m_errorAlert;
    bool m_pickerOpen = false;
};
