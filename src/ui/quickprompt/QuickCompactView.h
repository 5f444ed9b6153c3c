#pragma once

#include "knowledge/FileAttachment.h"
#include "ui/chat/PromptBarView.h"

#include <QWidget>

#include <memory>

class AttachedFilesBar;
class Chat;
class DropFilesModel;
class FilePicker;
class QMenu;
class QToolButton;
class QuickDropZone;

// The form the quick prompt opens in: one row of the prompt bar (no send button, no background
// of its own) and the model menu, the attached files above it once there are any, a drop zone
// and the file picker. Its only change to the chat is the choice of model; the first submit goes
// up with the attached files.
class QuickCompactView final : public QWidget {
    Q_OBJECT
public:
    class BarStyle final : public PromptBarView::Style {
    public:
        bool showsSendButton() const override { return false; }
        bool showsBarBackground() const override { return false; }
    };

    static inline const QString unknownModelLabel = QStringLiteral("Unknown model");

    // The picker defaults to the system's file dialog.
    QuickCompactView(std::shared_ptr<Chat> chat, std::unique_ptr<FilePicker> picker = {},
                     QWidget *parent = nullptr);
    ~QuickCompactView() override;

    PromptBarView *promptBar() const { return m_promptBar; }
    DropFilesModel *dropFilesModel() const { return m_dropFilesModel; }
    AttachedFilesBar *attachedFilesBar() const { return m_filesBar; }
    QToolButton *modelMenuButton() const { return m_modelButton; }
    // The menu of models as it is now (rebuilt from the settings and keys on every opening).
    QMenu *modelMenu();
    QWidget *dropZone() const;
    void openFilePicker();

signals:
    // The submitted text and the attachments in the order they were added.
    void submitted(const QString &text, const FileAttachmentList &attachments);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildModelMenu();
    void updateModelLabel();

    const std::shared_ptr<Chat> m_chat;
    std::unique_ptr<FilePicker> m_picker;
    DropFilesModel *m_dropFilesModel;
    AttachedFilesBar *m_filesBar = nullptr;
    PromptBarView *m_promptBar = nullptr;
    QToolButton *m_modelButton = nullptr;
    QMenu *m_menu = nullptr;
    QuickDropZone *m_dropZone = nullptr;
};
