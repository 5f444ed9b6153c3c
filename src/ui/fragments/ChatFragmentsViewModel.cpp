#include "ui/fragments/ChatFragmentsViewModel.h"

#include "core/chat/Chat.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>

ChatFragmentsViewModel::ChatFragmentsViewModel(QObject *parent)
    : QObject(parent) {}

void ChatFragmentsViewModel::load(const Chat &chat) {
    FragmentList fragments;
    for (const auto &message : chat.messages())
        if (message->role() == ChatRole::fragment && message->fragment())
            fragments.append(message->fragment());
    m_images.clear();
    m_files.clear();
    for (const auto &fragment : fragments)
        if (fragment->fragmentType() == ChatFragment::FragmentType::image)
            m_images.append(fragment);
    for (const auto &fragment : fragments)
        if (fragment->fragmentType() == ChatFragment::FragmentType::file)
            m_files.append(fragment);
    decodeNewImages();
    emit loaded();
}

void ChatFragmentsViewModel::decodeNewImages() {
    QHash<const ChatFragment *, Decoded> kept;
    for (const auto &fragment : std::as_const(m_images)) {
        if (kept.contains(fragment.get()))
            continue; // one fragment in two messages
        const auto known = m_decoded.constFind(fragment.get());
        if (known != m_decoded.cend() && known->fragment.lock() == fragment &&
            known->data == fragment->imageData()) {
            kept.insert(fragment.get(), *known);
            continue;
        }
        kept.insert(fragment.get(), Decoded{fragment, fragment->imageData(), std::nullopt});
        // Decoding a large image takes long: the pool does it, once per image.
        auto *watcher = new QFutureWatcher<QImage>(this);
        const std::weak_ptr<ChatFragment> weak = fragment;
        const std::optional<QByteArray> data = fragment->imageData();
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, weak, data] {
            watcher->deleteLater();
            const std::shared_ptr<ChatFragment> decoded = weak.lock();
            if (!decoded)
                return;
            const auto entry = m_decoded.find(decoded.get());
            if (entry == m_decoded.end() || entry->fragment.lock() != decoded ||
                entry->data != data)
                return; // dropped or replaced since
            entry->image = watcher->result();
            emit imagesDecoded();
        });
        watcher->setFuture(QtConcurrent::run([data] { return decodeImageData(data); }));
    }
    m_decoded = std::move(kept);
}

std::optional<QImage> ChatFragmentsViewModel::decodedImage(const ChatFragment &fragment) const {
    const auto known = m_decoded.constFind(&fragment);
    return known == m_decoded.cend() ? std::nullopt : known->image;
}

void ChatFragmentsViewModel::clear() {
    m_images.clear();
    m_files.clear();
    m_decoded.clear();
    emit loaded();
}

QString ChatFragmentsViewModel::filterAfterFirstLoad(const QString &current) const {
    if (!m_files.isEmpty() && m_images.isEmpty())
        return QStringLiteral("files");
    if (!m_images.isEmpty() && m_files.isEmpty())
        return QStringLiteral("images");
    return current;
}

ChatFragmentsViewModel::FragmentList ChatFragmentsViewModel::newestFirst(FragmentList fragments) {
    std::stable_sort(fragments.begin(), fragments.end(),
                     [](const auto &a, const auto &b) { return a->lastDate() > b->lastDate(); });
    return fragments;
}

int ChatFragmentsViewModel::gridColumns(int width) {
    return std::max(0, width / gridCellWidth);
}

void ChatFragmentsViewModel::deleteFragment(Chat &chat, const ChatFragment &fragment) {
    Chat::MessageList kept;
    for (const auto &message : chat.messages()) {
        const auto carried = message->fragment();
        if (!carried || carried->id() != fragment.id())
            kept.append(message);
    }
    chat.setMessages(kept);
}

std::optional<ChatFragmentsViewModel::ExportRequest>
ChatFragmentsViewModel::exportRequest(const ChatFragment &fragment) {
    const auto name = fragment.name();
    if (!name)
        return std::nullopt;
    const QUrl url(*name);
    if (!url.isValid())
        return std::nullopt;
    const auto content = fragment.content();
    if (!content)
        return std::nullopt;
    const auto type = FileType::forExtension(name->split(u'.').last());
    return ExportRequest{url.fileName(QUrl::FullyDecoded), type.value_or(FileType::plainText()),
                         *content};
}

std::optional<QString> ChatFragmentsViewModel::writeExport(const QString &path,
                                                           const QString &content) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray data = content.toUtf8();
    if (file.write(data) != data.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

ChatFragmentsViewModel::DragFile ChatFragmentsViewModel::writeDragFile(const ChatFragment &fragment,
                                                                       const QString &folder) {
    // Only the base name: a fragment called "../x" stays inside the drag folder.
    QString base = QFileInfo(fragment.name().value_or(QString())).fileName();
    if (base.isEmpty() || base == QStringLiteral(".") || base == QStringLiteral(".."))
        base = QStringLiteral("file");
    QTemporaryDir drag(folder + QStringLiteral("/drag-XXXXXX"));
    if (!drag.isValid())
        return {std::nullopt, drag.errorString()};
    drag.setAutoRemove(false);
    const QString path = drag.filePath(base);
    if (const auto error = writeExport(path, fragment.content().value_or(QString()))) {
        drag.remove();
        return {std::nullopt, *error};
    }
    return {path, QString()};
}

QImage ChatFragmentsViewModel::decodeImage(const ChatFragment &fragment) {
    return decodeImageData(fragment.imageData());
}

QImage ChatFragmentsViewModel::decodeImageData(const std::optional<QByteArray> &data) {
    if (!data)
        return {};
    QByteArray bytes = *data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg")
        return {};
    return reader.read();
}
