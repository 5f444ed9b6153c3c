#pragma once

#include "knowledge/FileAttachment.h"

#include <QWidget>

#include <memory>
#include <optional>

class AttachedFilesBar;
class Chat;
class ChatMessagesView;
class CircleXButton;
class DropFilesModel;
class FilePicker;
class PromptBarView;
class QuickDropZone;
class TextButton;

// The quick prompt after its first submit: a header with the close button and "Keep", the
// message list of the panel's chat, and the prompt bar with the attached files above it. It sends
// nothing itself; what its buttons and the bar ask for goes up as signals.
class QuickExapndedView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumHeight = 600;

    // The picker defaults to the system's file dialog.
    explicit QuickExapndedView(std::unique_ptr<FilePicker> picker = {}, QWidget *parent = nullptr);
    ~QuickExapndedView() override;

    // The owner's inputs; later values take effect at once.
    void setInputs(const std::shared_ptr<Chat> &chat, bool isChatLoading,
                   const std::optional<QString> &lastContextMessageID);

    PromptBarView *promptBar() const { return m_promptBar; }
    DropFilesModel *dropFilesModel() const { return m_dropFilesModel; }
    AttachedFilesBar *attachedFilesBar() const { return m_filesBar; }
    ChatMessagesView *messageList() const { return m_messageList; }
    CircleXButton *closeButton() const { return m_closeButton; }
    TextButton *keepButton() const { return m_keepButton; }
    QWidget *dropZone() const;
    void openFilePicker();
    // A submit that was not sent: its text goes back into the prompt, and its files back into
    // the bar, before those attached since.
    void giveBack(const QString &text, const FileAttachmentList &attachments);

signals:
    // The submitted text with the attachments in the order they were added; the form's
    // attachments are emptied just before (not for a blank text).
    void submitted(const QString &text, const FileAttachmentList &attachments);
    void cancelRequested();
    void keepToggled();
    void closeRequested();

protected:
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    std::unique_ptr<FilePicker> m_picker;
    DropFilesModel *m_dropFilesModel;
    CircleXButton *m_closeButton = nullptr;
    TextButton *m_keepButton = nullptr;
    ChatMessagesView *m_messageList = nullptr;
    AttachedFilesBar *m_filesBar = nullptr;
    PromptBarView *m_promptBar = nullptr;
    QuickDropZone *m_dropZone = nullptr;
};
