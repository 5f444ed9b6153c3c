/*
 * Keeps one drop area's drag state and its list of attached files. Widgets call dropEntered while
 * a drag hovers, which marks the area targeted and raises the unsupported flag if any local file's
 * type is unusable. dropExited clears both flags, and performDrop appends each valid, supported
 * URL that is not yet attached. The two flag setters emit their notify signals only when the value
 * actually changes.
 */
#include "knowledge/DropFilesModel.h"

#include <QMimeData>

#include <algorithm>

DropFilesModel::DropFilesModel(QList<FileType> supportedDocumentUTTypes, QObject *parent)
    : QObject(parent)
    , m_supportedDocumentUTTypes(std::move(supportedDocumentUTTypes)) {}

void DropFilesModel::setAttachments(const FileAttachmentList &attachments) {
    m_attachments = attachments;
    emit attachmentsChanged();
}

void DropFilesModel::appendAttachments(const FileAttachmentList &attachments) {
    if (attachments.isEmpty())
        return;
    m_attachments.append(attachments);
    emit attachmentsChanged();
}

void DropFilesModel::removeAttachment(const QString &id) {
    // Every attachment with this id is removed, not just the first; the signal fires only if at
    // least one went.
    const auto removed = m_attachments.removeIf([&id](const auto &a) { return a->id() == id; });
    if (removed > 0)
        emit attachmentsChanged();
}

std::optional<FileType> DropFilesModel::droppedFileType(const QUrl &url) {
    // An invalid or non-local URL gets no type, which isSupported treats as unsupported.
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    return FileType::forPath(url.toLocalFile());
}

bool DropFilesModel::isSupported(const std::optional<FileType> &type) const {
    if (!type)
        return false;
    // Images pass whatever document types were configured; any other type must conform to one of
    // them.
    if (type->isImage())
        return true;
    return std::any_of(m_supportedDocumentUTTypes.cbegin(), m_supportedDocumentUTTypes.cend(),
                       [&type](const FileType &supported) { return type->conformsTo(supported); });
}

void DropFilesModel::dropEntered(const QMimeData &data) {
    setTargeted(true);
    // Nothing here clears the flag, so a warning raised by one file stays on until dropExited.
    for (const QUrl &url : data.urls()) {
        // Only a file can be unsupported; anything else that hovers changes nothing.
        if (!url.isLocalFile())
            continue;
        if (!isSupported(droppedFileType(url)))
            setHasUnsupportedUTType(true);
    }
}

void DropFilesModel::dropExited() {
    setHasUnsupportedUTType(false);
    setTargeted(false);
}

bool DropFilesModel::performDrop(const QMimeData &data) {
    for (const QUrl &url : data.urls()) {
        if (!url.isValid() || url.isEmpty())
            continue;
        // Each append updates the list this check reads, so a URL repeated within one drop is
        // still added only once.
        const bool listed = std::any_of(m_attachments.cbegin(), m_attachments.cend(),
                                        [&url](const auto &a) { return a->url() == url; });
        if (listed || !isSupported(droppedFileType(url)))
            continue;
        m_attachments.append(FileAttachment::create(url));
        emit attachmentsChanged();
    }
    return true;
}

void DropFilesModel::setTargeted(bool targeted) {
    if (m_isTargeted == targeted)
        return;
    m_isTargeted = targeted;
    emit isTargetedChanged();
}

void DropFilesModel::setHasUnsupportedUTType(bool value) {
    if (m_hasUnsupportedUTType == value)
        return;
    m_hasUnsupportedUTType = value;
    emit hasUnsupportedUTTypeChanged();
}
