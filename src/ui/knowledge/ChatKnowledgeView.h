#pragma once

#include "core/service/ServiceLookup.h"
#include "ui/chat/FilePicker.h"
#include "ui/knowledge/ChatKnowledgeViewModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class Chat;
class DropFilesModel;
class QLabel;
class QMessageBox;
class QVBoxLayout;

// The knowledge documents of one chat: an add button, a row with a stop button for each file
// being ingested and a row with a delete button for each document, newest first. Files dropped
// on the pane or picked are ingested.
class ChatKnowledgeView final : public QWidget {
    Q_OBJECT
public:
    using ViewModel = ChatKnowledgeViewModel;

    ChatKnowledgeView(std::shared_ptr<Chat> chat, EmbeddingsServiceLookup embeddings,
                      std::unique_ptr<FilePicker> picker = {}, QWidget *parent = nullptr);
    ~ChatKnowledgeView() override;

    ViewModel *viewModel() const { return m_viewModel; }
    DropFilesModel *dropFilesModel() const { return m_dropFilesModel; }
    // The file names the rows show, top to bottom.
    QStringList loadingRowNames() const;
    QStringList documentRowNames() const;
    // The alert for the current error; none while there is no error.
    QMessageBox *errorAlert() const;
    QWidget *dropOverlay() const { return m_overlay; }

    void openFilePicker();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildLoadingRows();
    void rebuildDocumentRows();
    // Makes `rows` anew with `fill`. The keyboard on a row's button comes back to that button of
    // the row made anew, or, its row gone, to "Add files": the button that went would otherwise
    // leave it nowhere, and a Tab on to another row's delete button.
    void rebuildKeepingKeyboard(QVBoxLayout *rows, const std::function<void()> &fill);
    void followDrag();
    void followAttachments();
    void followError();

    ViewModel *m_viewModel;
    DropFilesModel *m_dropFilesModel;
    std::unique_ptr<FilePicker> m_picker;
    QWidget *m_add;
    QVBoxLayout *m_loadingRows;
    QVBoxLayout *m_documentRows;
    QWidget *m_overlay;
    QLabel *m_overlaySymbol;
    QLabel *m_overlayTitle;
    QLabel *m_overlayNote;
    QPointer<QMessageBox> m_alert;
    bool m_pickerOpen = false;
};
