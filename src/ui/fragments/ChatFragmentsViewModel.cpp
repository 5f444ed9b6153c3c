/*
 * Gathers a chat's image and file fragments into two lists and hands the images to a decoder that
 * works on the thread pool; loaded() follows each refill or clear, and imagesDecoded() passes on
 * the decoder's decoded(). The static helpers keep no state: deleting rewrites the chat's message
 * list, and saving and dragging both end in writeExport, so a drag file gets the same
 * all-or-nothing write as a save.
 */
#include "ui/fragments/ChatFragmentsViewModel.h"

#include "core/chat/Chat.h"
#include "ui/fragments/FragmentImageDecoder.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>

ChatFragmentsViewModel::ChatFragmentsViewModel(QObject *parent)
    : QObject(parent)
    , m_decoder(new FragmentImageDecoder(this)) {
    connect(m_decoder, &FragmentImageDecoder::decoded, this,
            &ChatFragmentsViewModel::imagesDecoded);
}

void ChatFragmentsViewModel::load(const Chat &chat) {
    // Collected first so both lists keep message order; a fragment carried by two messages is
    // appended twice.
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
    // The decoder keeps the pictures it already has for fragments whose data is unchanged and
    // starts only the rest.
    m_decoder->follow(m_images);
    emit loaded();
}

std::optional<QImage> ChatFragmentsViewModel::decodedImage(const ChatFragment &fragment) const {
    return m_decoder->image(fragment);
}

void ChatFragmentsViewModel::clear() {
    m_images.clear();
    m_files.clear();
    m_decoder->follow({});
    emit loaded();
}

QString ChatFragmentsViewModel::filterAfterFirstLoad(const QString &current) const {
    // With 3 files and no images this gives "files"; with both kinds, or neither, the user's
    // current choice stands.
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
    // Integer division rounds down: a width of 449 gives 2 columns, 450 gives 3, and a negative
    // width gives 0.
    return std::max(0, width / gridCellWidth);
}

void ChatFragmentsViewModel::deleteFragment(Chat &chat, const ChatFragment &fragment) {
    Chat::MessageList kept;
    for (const auto &message : chat.messages()) {
        const auto carried = message->fragment();
        // Messages without a fragment always stay; the match is by id, so every message carrying a
        // fragment with that id is dropped.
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
    // The text after the last "."; "report.tar.gz" gives "gz", and a name without a dot is passed
    // whole.
    const auto type = FileType::forExtension(name->split(u'.').last());
    // The name the file's row shows: the last component of a file path. Read as a web address,
    // "notes#1.txt" would be proposed as "notes".
    return ExportRequest{QFileInfo(*name).fileName(), type.value_or(FileType::plainText()),
                         *content};
}

std::optional<QString> ChatFragmentsViewModel::writeExport(const QString &path,
                                                           const QString &content) {
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces `path` only on commit, so a failure leaves
    // an earlier file at `path` as it was.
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
    // A fresh, uniquely named folder per drag, so two fragments with the same name never write to
    // one path.
    QTemporaryDir drag(folder + QStringLiteral("/drag-XXXXXX"));
    if (!drag.isValid())
        return {std::nullopt, drag.errorString()};
    // The folder must outlive this call because the file is read after the drag starts; it is
    // removed here only when writing fails.
    drag.setAutoRemove(false);
    const QString path = drag.filePath(base);
    if (const auto error = writeExport(path, fragment.content().value_or(QString()))) {
        drag.remove();
        return {std::nullopt, *error};
    }
    return {path, QString()};
}
