#include "knowledge/FileAttachment.h"

#include "knowledge/FileType.h"

#include "core/util/BackgroundPool.h"
#include "core/util/RegularFile.h"
#include "core/util/Uuid.h"

#include <QFile>
#include <QFutureWatcher>
#include <QImageReader>
#include <QtConcurrentRun>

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
    // The watcher is a child, so a result that arrives after the attachment has gone is
    // dropped; it reports through the event loop, never inside this constructor.
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher] {
        m_image = watcher->result();
        emit imageChanged();
        m_isLoading = false;
        emit isLoadingChanged();
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(BackgroundPool::instance(), [path] {
        // Read from a regular file only: a FIFO put in its place would hold the pool's thread.
        QFile file;
        if (RegularFile::openForReading(file, path))
            return QImage();
        QImageReader reader(&file);
        reader.setAutoTransform(true);
        return reader.read();
    }));
}
