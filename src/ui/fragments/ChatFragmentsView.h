#pragma once

#include "ui/fragments/ChatFragmentsViewModel.h"

#include <QDialog>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class Chat;
class ChatFragment;
class IconButton;
class ImagesGridView;
class NTabPicker;
class QVBoxLayout;

// The files and images that tools produced in one chat under "Generated Fragments", with a
// filter between them. Each file can be previewed, saved, dragged out or deleted; images show as
// a grid, and pressing one shows it enlarged. The lists reload whenever the chat's message list
// changes and when another chat is shown; the filter stays as the user left it.
class ChatFragmentsView final : public QWidget {
    Q_OBJECT
public:
    // Asks where to save; calls `done` with the chosen path, or never when the user cancels.
    using SaveChooser =
        std::function<void(QWidget *parent, const ChatFragmentsViewModel::ExportRequest &request,
                           std::function<void(const QString &path)> done)>;

    explicit ChatFragmentsView(const std::shared_ptr<Chat> &chat, QWidget *parent = nullptr);

    // Shows another chat: the lists reload, the filter stays.
    void setChat(const std::shared_ptr<Chat> &chat);
    std::shared_ptr<Chat> chat() const { return m_chat.lock(); }

    ChatFragmentsViewModel *viewModel() const { return m_viewModel; }
    QString selectedFilter() const { return m_selectedFilter; }
    void setSelectedFilter(const QString &filter);

    // The file rows as shown: newest first.
    const ChatFragmentsViewModel::FragmentList &shownFiles() const { return m_shownFiles; }
    IconButton *previewButton(int row) const;
    IconButton *saveButton(int row) const;
    IconButton *deleteButton(int row) const;
    QWidget *filesList() const { return m_filesList; }
    ImagesGridView *imagesGrid() const { return m_grid; }
    // The open preview or enlarged image, or none.
    QDialog *sheet() const { return m_sheet; }
    std::shared_ptr<ChatFragment> previewFragment() const { return m_previewFragment; }
    const QImage &selectedImage() const { return m_selectedImage; }
    QMessageBox *errorAlert() const { return m_errorAlert; }

    // Where dragged files are written; the app's private temporary folder by default.
    void setDragFolder(const QString &folder) { m_dragFolder = folder; }
    void setSaveChooser(SaveChooser chooser) { m_saveChooser = std::move(chooser); }

    void showPreview(const std::shared_ptr<ChatFragment> &fragment);
    void exportFragment(const std::shared_ptr<ChatFragment> &fragment);
    void deleteFragment(const std::shared_ptr<ChatFragment> &fragment);
    // Writes the file a drag of this row offers; none (and nothing offered) when it fails.
    std::optional<QString> makeDragFile(const std::shared_ptr<ChatFragment> &fragment) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void reload();
    void messagesChanged();
    void rebuildFiles();
    void rebuildImages();
    // What tells the rows of `files` apart across a rebuild.
    static QStringList rowKeys(const ChatFragmentsViewModel::FragmentList &files);
    void applyFilter();
    void showSheet(QWidget *content);
    void showError(const QString &message);

    std::weak_ptr<Chat> m_chat;
    QStringList m_messageIds;
    QMetaObject::Connection m_messagesConnection;
    ChatFragmentsViewModel *m_viewModel;
    QString m_selectedFilter = QStringLiteral("files");
    std::shared_ptr<ChatFragment> m_previewFragment;
    QImage m_selectedImage;
    QString m_dragFolder;
    SaveChooser m_saveChooser;

    NTabPicker *m_picker;
    QWidget *m_filesList;
    QVBoxLayout *m_filesLayout;
    ImagesGridView *m_grid;
    ChatFragmentsViewModel::FragmentList m_shownFiles;
    QList<QList<IconButton *>> m_rowButtons;
    QList<std::shared_ptr<ChatFragment>> m_gridFragments;
    QPointer<QDialog> m_sheet;
    QPointer<QMessageBox> m_errorAlert;
};
