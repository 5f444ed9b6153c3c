#pragma once

#include "core/chat/PersistantChat.h"
#include "core/service/AIServiceModels.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

// A file or an image sent with a user message. A file carries its name and text, an image only
// the picture.
class ChatAttachment final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(AttachmentType type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(
        std::optional<QString> filename READ filename WRITE setFilename NOTIFY filenameChanged)
    Q_PROPERTY(std::optional<QString> fileContent READ fileContent WRITE setFileContent NOTIFY
                   fileContentChanged)
    Q_PROPERTY(std::optional<QImage> image READ image WRITE setImage NOTIFY imageChanged)

public:
    enum class AttachmentType { file, image };
    Q_ENUM(AttachmentType)
    static QString attachmentTypeRawValue(AttachmentType type);
    static std::optional<AttachmentType> attachmentTypeFromRawValue(const QString &text);

    // A file attachment with a new id.
    ChatAttachment(const std::optional<QString> &filename,
                   const std::optional<QString> &fileContent);
    // An image attachment with a new id.
    explicit ChatAttachment(const QImage &image);

    // Nothing without a stored type or data.
    static std::shared_ptr<ChatAttachment> initFromStored(const PersistantChat::Attachment &stored);
    // The one block of bytes the store keeps: an image as JPEG, a file's text as UTF-8.
    std::optional<QByteArray> storedData() const;
    PersistantChat::Attachment stored() const;

    // The tokens this attachment adds to a request for `modelID`.
    QCoro::Task<qint64> imageTokenEstimate(QString modelID) const;

    // The provider pricing rules, on the image's size in device-independent pixels. Every model
    // id gives a model: one the catalogue does not know resolves to an OpenAI model.
    static qint64 imageEstimate(QSizeF size, const AIService::ChatModel &model);
    static qint64 tileEstimate(QSizeF size, qint64 base, qint64 perTile);
    static qint64 areaEstimate(QSizeF size);

    QString id() const { return m_id; }
    AttachmentType type() const { return m_type; }
    std::optional<QString> filename() const { return m_filename; }
    std::optional<QString> fileContent() const { return m_fileContent; }
    std::optional<QImage> image() const { return m_image; }
    void setId(const QString &id);
    void setType(AttachmentType type);
    void setFilename(const std::optional<QString> &filename);
    void setFileContent(const std::optional<QString> &fileContent);
    void setImage(const std::optional<QImage> &image);

signals:
    void idChanged();
    void typeChanged();
    void filenameChanged();
    void fileContentChanged();
    void imageChanged();

private:
    ChatAttachment(const QString &id, AttachmentType type);

    QString m_id;
    AttachmentType m_type = AttachmentType::file;
    std::optional<QString> m_filename;
    std::optional<QString> m_fileContent;
    std::optional<QImage> m_image;
};
