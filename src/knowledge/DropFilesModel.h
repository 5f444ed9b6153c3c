#pragma once

#include "knowledge/FileAttachment.h"
#include "knowledge/FileType.h"

#include <QObject>

#include <optional>

class QMimeData;

// The drop target of a prompt or knowledge area: whether files hover over it, whether one of
// them cannot be used, and the accepted files. Widgets forward their drag events to it.
class DropFilesModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isTargeted READ isTargeted NOTIFY isTargetedChanged)
    Q_PROPERTY(
        bool hasUnsupportedUTType READ hasUnsupportedUTType NOTIFY hasUnsupportedUTTypeChanged)

public:
    explicit DropFilesModel(
        QList<FileType> supportedDocumentUTTypes = FileTypes::supportedDocumentTypes(),
        QObject *parent = nullptr);

    bool isTargeted() const { return m_isTargeted; }
    bool hasUnsupportedUTType() const { return m_hasUnsupportedUTType; }
    const QList<FileType> &supportedDocumentUTTypes() const { return m_supportedDocumentUTTypes; }

    const FileAttachmentList &attachments() const { return m_attachments; }
    void setAttachments(const FileAttachmentList &attachments);
    void appendAttachments(const FileAttachmentList &attachments);
    void removeAttachment(const QString &id);

    // A drag of files enters the area: it is targeted at once, and warns when a file is unusable.
    virtual void dropEntered(const QMimeData &data);
    virtual void dropExited();
    // The drop is always taken; supported files not already listed are appended.
    virtual bool performDrop(const QMimeData &data);
    virtual bool isSupported(const std::optional<FileType> &type) const;

signals:
    void isTargetedChanged();
    void hasUnsupportedUTTypeChanged();
    void attachmentsChanged();

private:
    static std::optional<FileType> droppedFileType(const QUrl &url);
    void setTargeted(bool targeted);
    void setHasUnsupportedUTType(bool value);

    const QList<FileType> m_supportedDocumentUTTypes;
    bool m_isTargeted = false;
    bool m_hasUnsupportedUTType = false;
    FileAttachmentList m_attachments;
};
