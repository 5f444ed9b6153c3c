#include "knowledge/FileAttachment.h"

#include "knowledge/FileType.h"

#include "core/util/Uuid.h"
#include <QImageReader>
#include <QPointer>
#include <QtConcurrent>

FileAttachment::FileAttachment(const QUrl &url, QObject *parent)
    : QObject(parent)
    , m_id(Uuid::newText())
    , m_url(url) {
    if (FileTypes::isImage(m_url))
        load();
}

std::shared_ptr<FileAttachment> FileAttachment::create(const QUrl &url) {
    return std::make_shared<FileAttachment>(url);
}

void FileAttachment::load() {
    m_isLoading = true;
    emit isLoadingChanged();
    const QString path = m_url.toLocalFile();
    QPointer<FileAttachment> self(this);
    auto future = QtConcurrent::run([path] {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        return reader.read();
    });
    future.then(this, [self](const QImage &image) {
        if (!self)
            return;
        self->m_image = image;
        emit self->imageChanged();
        self->m_isLoading = false;
        emit self->isLoadingChanged();
    });
}
