#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class ChatFragment;

// The pictures of image fragments, each decoded once on the thread pool: a large generated image
// takes long enough to decode that the GUI thread would stall on it. The fragments window and
// the image views of the message lists each keep one.
class FragmentImageDecoder final : public QObject {
    Q_OBJECT
public:
    using Decode = std::function<QImage(const std::optional<QByteArray> &)>;

    explicit FragmentImageDecoder(QObject *parent = nullptr);

    // Starts decoding each of `fragments` not decoded yet, or whose data has changed since;
    // forgets every other fragment.
    void follow(const QList<std::shared_ptr<ChatFragment>> &fragments);
    // The fragment's picture (a null image when its data does not decode), none while it is
    // being decoded or when it is not followed. decoded() tells when more are ready.
    std::optional<QImage> image(const ChatFragment &fragment) const;

    // PNG or JPEG only, within the image reader's allocation limit; a null image for anything
    // else.
    static QImage decodeImage(const ChatFragment &fragment);
    static QImage decodeImageData(const std::optional<QByteArray> &data);

    // What the pool runs to decode: decodeImageData, unless a test puts its own in place (an
    // empty function restores it). Taken when a decode starts.
    static void setDecode(Decode decode);

signals:
    void decoded();

private:
    struct Entry {
        std::weak_ptr<ChatFragment> fragment;
        std::optional<QByteArray> data; // what was decoded: new data is decoded again
        std::optional<QImage> image;    // none while decoding
    };
    QHash<const ChatFragment *, Entry> m_entries;
};
