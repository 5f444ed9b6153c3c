#pragma once

#include "knowledge/FileType.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class Chat;
class ChatFragment;
class FragmentImageDecoder;

// The files and images that tools produced in one chat, gathered from its fragment messages, and
// what the fragments window does with them: sort, lay out, delete, save and drag out. Nothing here
// touches a widget.
class ChatFragmentsViewModel final : public QObject {
    Q_OBJECT
public:
    using FragmentList = QList<std::shared_ptr<ChatFragment>>;

    static constexpr int gridCellWidth = 150;

    // What saving a file fragment offers: the proposed name, the type of its extension (plain
    // text when the extension makes none) and the text written.
    struct ExportRequest {
        QString fileName;
        FileType type;
        QString content;
    };

    explicit ChatFragmentsViewModel(QObject *parent = nullptr);

    // Message order; the window shows them newest first.
    const FragmentList &files() const { return m_files; }
    const FragmentList &images() const { return m_images; }

    // Refills both lists from the chat's fragment messages, in message order; messages of other
    // roles and fragment messages without a fragment are skipped; charts go to neither list.
    void load(const Chat &chat);
    // Both lists empty, as for no chat.
    void clear();

    // The filter to show after the first load: "images" when only images exist, "files" when
    // only files exist, else `current`.
    QString filterAfterFirstLoad(const QString &current) const;

    // Newest first by last date; fragments of equal date keep their order.
    static FragmentList newestFirst(FragmentList fragments);
    // Columns of the images grid at `width`: one per full 150 points.
    static int gridColumns(int width);

    // Removes every message whose fragment has the id of `fragment`; the rest keep their order.
    static void deleteFragment(Chat &chat, const ChatFragment &fragment);

    // None for a fragment without a name or content, or whose name is no valid URL text.
    static std::optional<ExportRequest> exportRequest(const ChatFragment &fragment);
    // Writes `content` as UTF-8 to `path`, all or nothing; the reason when it fails.
    static std::optional<QString> writeExport(const QString &path, const QString &content);

    // Writes the fragment's text (an empty file when it has none) to a new folder inside
    // `folder`, under the base name of the fragment's name ("file" when it has none), so a drag
    // never offers a file an earlier drag left behind. The path, or the reason it failed.
    struct DragFile {
        std::optional<QString> path;
        QString error;
    };
    static DragFile writeDragFile(const ChatFragment &fragment, const QString &folder);

    // The decoded image of one of the image fragments (a null image when it does not decode),
    // none while it is being decoded. Each image is decoded once, on the thread pool, when a
    // load first finds it; imagesDecoded() tells when more are ready.
    std::optional<QImage> decodedImage(const ChatFragment &fragment) const;

signals:
    void loaded();
    void imagesDecoded();

private:
    FragmentList m_files;
    FragmentList m_images;
    FragmentImageDecoder *m_decoder;
};
