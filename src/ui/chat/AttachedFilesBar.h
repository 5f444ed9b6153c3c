#pragma once

#include "knowledge/FileAttachment.h"

#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QScrollArea>

class DropFilesModel;
class IconButton;
class QHBoxLayout;

// One attached file: its thumbnail, or the document symbol with the file name, then a remove
// button. It follows the attachment, so a picture loaded later replaces symbol and name.
class AttachedFileItem final : public QFrame {
    Q_OBJECT
public:
    explicit AttachedFileItem(std::shared_ptr<FileAttachment> attachment,
                              QWidget *parent = nullptr);

    const std::shared_ptr<FileAttachment> &attachment() const { return m_attachment; }
    // The shown file name; empty while a thumbnail shows.
    QString fileName() const;
    bool showsThumbnail() const;
    IconButton *removeButton() const { return m_removeButton; }

    static QString displayName(const FileAttachment &attachment);

signals:
    void removeRequested(const QString &id);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildContent();
    void scaleThumbnail();

    const std::shared_ptr<FileAttachment> m_attachment;
    QHBoxLayout *m_contentLayout = nullptr;
    QWidget *m_content = nullptr;
    IconButton *m_removeButton = nullptr;
};

// The strip of files attached to the next prompt, bound to a drop model's attachments. It only
// removes from that list; adding is the placing view's business, and so is hiding the bar.
class AttachedFilesBar final : public QScrollArea {
    Q_OBJECT
public:
    explicit AttachedFilesBar(DropFilesModel *model, QWidget *parent = nullptr);

    QList<AttachedFileItem *> items() const;

private:
    void sync();

    QPointer<DropFilesModel> m_model;
    QWidget *m_strip = nullptr;
    QHBoxLayout *m_stripLayout = nullptr;
    QHash<QString, AttachedFileItem *> m_items;
};
