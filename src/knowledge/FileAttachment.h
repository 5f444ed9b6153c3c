#pragma once

#include <QImage>
#include <QObject>
#include <QUrl>

#include <memory>

// A file dropped or picked for the next message. A PNG or JPEG file gets its picture loaded on
// the thread pool, so the prompt area can show it and the engine can send it.
class FileAttachment final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QUrl url READ url CONSTANT)
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

public:
    // Starts loading the picture when the file is a PNG or JPEG image. Must be made on the GUI
    // thread, which receives the loaded picture.
    explicit FileAttachment(const QUrl &url, QObject *parent = nullptr);
    static std::shared_ptr<FileAttachment> create(const QUrl &url);

    QString id() const { return m_id; }
    QUrl url() const { return m_url; }
    QImage image() const { return m_image; }
    bool isLoading() const { return m_isLoading; }

    // Attachments are the same file when their addresses are equal; ids are not compared.
    bool operator==(const FileAttachment &other) const { return m_url == other.m_url; }

signals:
    void imageChanged();
    void isLoadingChanged();

private:
    void load();

    const QString m_id;
    const QUrl m_url;
    QImage m_image;
    bool m_isLoading = false;
};

using FileAttachmentList = QList<std::shared_ptr<FileAttachment>>;
