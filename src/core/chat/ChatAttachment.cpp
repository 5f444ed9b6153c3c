/*
 * Holds one attachment of a message, either a file's text or an image, and converts it to and from
 * the stored record of a chat. initFromStored reads the type's raw value and the bytes back, and
 * stored() writes them out through storedData(). imageTokenEstimate prices an image by provider
 * rules and counts a file's text with the token counter. The setters assign and always emit their
 * change signal, even when the value is unchanged.
 */
#include "core/chat/ChatAttachment.h"

#include "core/chat/PersistantChat.h"
#include "core/chat/RawValueTable.h"
#include "core/service/AIServiceCatalogue.h"
#include "core/tokens/TokenCounter.h"
#include "core/util/JpegData.h"
#include "core/util/Uuid.h"

#include <QStringDecoder>

#include <cmath>

namespace {
// The raw values written to the store; a stored type outside this table makes initFromStored
// return nothing.
constexpr RawValueTable<ChatAttachment::AttachmentType, 2> kAttachmentTypes({{
    {ChatAttachment::AttachmentType::file, "file"},
    {ChatAttachment::AttachmentType::image, "image"},
}});

// Base and per-tile costs for tileEstimate; the mini pair is used only for the gpt-4o-mini model.
constexpr qint64 kTileBase = 85;
constexpr qint64 kPerTile = 170;
constexpr qint64 kMiniTileBase = 2833;
constexpr qint64 kMiniPerTile = 5667;
constexpr qint64 kGoogleImageTokens = 258;

// NaN, infinite, zero or negative sides all fail, so callers fall back to a fixed cost.
bool isMeasurable(QSizeF size) {
    return std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() > 0 &&
           size.height() > 0;
}
} // namespace

QString ChatAttachment::attachmentTypeRawValue(AttachmentType type) {
    return kAttachmentTypes.rawValue(type);
}

std::optional<ChatAttachment::AttachmentType>
ChatAttachment::attachmentTypeFromRawValue(const QString &text) {
    return kAttachmentTypes.fromRawValue(text);
}

ChatAttachment::ChatAttachment(const QString &id, AttachmentType type)
    : m_id(id)
    , m_type(type) {}

ChatAttachment::ChatAttachment(const std::optional<QString> &filename,
                               const std::optional<QString> &fileContent)
    : ChatAttachment(Uuid::newText(), AttachmentType::file) {
    m_filename = filename;
    m_fileContent = fileContent;
}

ChatAttachment::ChatAttachment(const QImage &image)
    : ChatAttachment(Uuid::newText(), AttachmentType::image) {
    m_image = image;
}

std::shared_ptr<ChatAttachment>
ChatAttachment::initFromStored(const PersistantChat::Attachment &stored) {
    // A missing type and an unknown type both give nullopt here, and both are rejected below.
    const std::optional<AttachmentType> type =
        attachmentTypeFromRawValue(stored.type.value_or(QString()));
    if (!stored.type || !type || !stored.data)
        return nullptr;
    // A record without a uid gets a fresh one, so it gets a different id on each load.
    std::shared_ptr<ChatAttachment> attachment(
        new ChatAttachment(stored.uid.value_or(Uuid::newText()), *type));
    if (*type == AttachmentType::file) {
        attachment->m_filename = stored.filename;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(*stored.data);
        // Text that is not valid UTF-8 leaves the content empty, but the attachment is still
        // returned.
        if (!decoder.hasError())
            attachment->m_fileContent = text;
    } else {
        QImage image;
        if (image.loadFromData(*stored.data))
            attachment->m_image = image;
    }
    return attachment;
}

// Images are stored as JPEG and files as UTF-8; absent content gives nullopt, which initFromStored
// then rejects.
std::optional<QByteArray> ChatAttachment::storedData() const {
    if (m_type == AttachmentType::image) {
        if (!m_image)
            return std::nullopt;
        return jpegData(*m_image, kAttachmentJpegQuality);
    }
    if (!m_fileContent)
        return std::nullopt;
    return m_fileContent->toUtf8();
}

PersistantChat::Attachment ChatAttachment::stored() const {
    // The file name of an image is never read back, but costs nothing to keep.
    return {m_id, attachmentTypeRawValue(m_type), m_filename, storedData()};
}

QCoro::Task<qint64> ChatAttachment::imageTokenEstimate(QString modelID) const {
    // When an image is present it decides the estimate, and any file content is ignored.
    if (m_image)
        co_return imageEstimate(m_image->deviceIndependentSize(), AIService::chatModel(modelID));
    if (!m_fileContent)
        co_return 0;
    // The task is held in a local: g++ 12 mishandles temporaries inside a co_await operand.
    QCoro::Task<qint64> counting = countTokens(*m_fileContent);
    const qint64 tokens = co_await std::move(counting);
    co_return tokens;
}

qint64 ChatAttachment::imageEstimate(QSizeF size, const AIService::ChatModel &model) {
    // The checks run in order: Google first, then gpt-4o-mini by model name alone, whatever its
    // service.
    if (model.serviceType == AIService::ServiceType::google)
        return kGoogleImageTokens;
    if (model.model == QLatin1String("gpt-4o-mini"))
        return tileEstimate(size, kMiniTileBase, kMiniPerTile);
    if (model.serviceType == AIService::ServiceType::anthropic)
        return areaEstimate(size);
    return tileEstimate(size, kTileBase, kPerTile);
}

// Example: 1024×512 has ratio 2, so height 768 and width 1536; ceil(3)·ceil(1.5) = 6 tiles, giving
// 85 + 170·6 = 1105.
qint64 ChatAttachment::tileEstimate(QSizeF size, qint64 base, qint64 perTile) {
    // An empty or unmeasurable image has no tiles; it still costs the base.
    if (!isMeasurable(size))
        return base;
    const double ratio = size.width() / size.height();
    double width = 0;
    double height = 0;
    // The short side is always brought to 768, even when that enlarges the image.
    if (size.width() >= size.height()) {
        height = 768;
        width = 768 * ratio;
        // The long side is capped at 2048, which then shrinks the short side below 768. For
        // example, 4000×500 becomes 2048×256, which is 4 tiles.
        if (width > 2048) {
            width = 2048;
            height = 2048 / ratio;
        }
    } else {
        width = 768;
        height = 768 / ratio;
        if (height > 2048) {
            height = 2048;
            width = 2048 * ratio;
        }
    }
    const auto tiles = static_cast<qint64>(std::ceil(width / 512) * std::ceil(height / 512));
    return base + perTile * tiles;
}

// Example: 750×750 gives 562,500 / 750 = 750. A 2000×1000 image is scaled down to about 1,200,000
// px, so about 1600.
qint64 ChatAttachment::areaEstimate(QSizeF size) {
    if (!isMeasurable(size))
        return 0;
    const double w = size.width();
    const double h = size.height();
    double area = w * h;
    if (area > 1'200'000) {
        const double scale = std::sqrt(1'200'000 / area);
        area = (h * scale) * (w * scale);
    }
    // Integer division drops any remainder, so an image under 750 px costs 0.
    return static_cast<qint64>(std::trunc(area)) / 750;
}

void ChatAttachment::setId(const QString &id) {
    m_id = id;
    emit idChanged();
}

void ChatAttachment::setType(AttachmentType type) {
    m_type = type;
    emit typeChanged();
}

void ChatAttachment::setFilename(const std::optional<QString> &filename) {
    m_filename = filename;
    emit filenameChanged();
}

void ChatAttachment::setFileContent(const std::optional<QString> &fileContent) {
    m_fileContent = fileContent;
    emit fileContentChanged();
}

void ChatAttachment::setImage(const std::optional<QImage> &image) {
    m_image = image;
    emit imageChanged();
}
