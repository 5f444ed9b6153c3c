/*
 * Keeps one entry per followed fragment, keyed by its address, holding the data last sent for
 * decoding and the picture once it is ready. follow() starts a pool task for each new or changed
 * fragment and then replaces the whole entry table. Each task's watcher writes its result back
 * only if the entry still belongs to the same fragment with the same data, then emits decoded().
 */
#include "ui/fragments/FragmentImageDecoder.h"

#include "core/chat/ChatFragment.h"
#include "core/util/BackgroundPool.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QtConcurrent>

namespace {

FragmentImageDecoder::Decode &decodeInPlace() {
    // One function shared by every decoder in the process; empty means decodeImageData.
    static FragmentImageDecoder::Decode decode;
    return decode;
}

} // namespace

FragmentImageDecoder::FragmentImageDecoder(QObject *parent)
    : QObject(parent) {}

void FragmentImageDecoder::setDecode(Decode decode) {
    decodeInPlace() = std::move(decode);
}

void FragmentImageDecoder::follow(const QList<std::shared_ptr<ChatFragment>> &fragments) {
    QHash<const ChatFragment *, Entry> kept;
    for (const auto &fragment : fragments) {
        if (!fragment || kept.contains(fragment.get()))
            continue; // one fragment in two messages
        const std::optional<QByteArray> data = fragment->imageData();
        const auto known = m_entries.constFind(fragment.get());
        // The address alone is not enough: a new fragment can occupy a freed one's address, so the
        // weak pointer must still lock to this very fragment.
        if (known != m_entries.cend() && known->fragment.lock() == fragment &&
            known->data == data) {
            kept.insert(fragment.get(), *known);
            continue;
        }
        kept.insert(fragment.get(), Entry{fragment, data, std::nullopt});
        auto *watcher = new QFutureWatcher<QImage>(this);
        const std::weak_ptr<ChatFragment> weak = fragment;
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, weak, data] {
            // The watcher is released on every outcome, whether its result is stored or dropped.
            watcher->deleteLater();
            const std::shared_ptr<ChatFragment> fragment = weak.lock();
            if (!fragment)
                return;
            const auto entry = m_entries.find(fragment.get());
            if (entry == m_entries.end() || entry->fragment.lock() != fragment ||
                entry->data != data)
                return; // dropped or replaced since
            entry->image = watcher->result();
            emit decoded();
        });
        // Taken per decode, so a later setDecode() leaves tasks already started unchanged.
        Decode decode = decodeInPlace() ? decodeInPlace() : Decode(&decodeImageData);
        watcher->setFuture(
            QtConcurrent::run(BackgroundPool::instance(), [decode, data] { return decode(data); }));
    }
    m_entries = std::move(kept);
}

std::optional<QImage> FragmentImageDecoder::image(const ChatFragment &fragment) const {
    const auto known = m_entries.constFind(&fragment);
    return known == m_entries.cend() ? std::nullopt : known->image;
}

QImage FragmentImageDecoder::decodeImage(const ChatFragment &fragment) {
    return decodeImageData(fragment.imageData());
}

QImage FragmentImageDecoder::decodeImageData(const std::optional<QByteArray> &data) {
    if (!data)
        return {};
    QByteArray bytes = *data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    // The format is read from the bytes themselves; anything but PNG or JPEG yields a null image,
    // which image() reports as a picture that did not decode.
    if (format != "png" && format != "jpeg")
        return {};
    return reader.read();
}
