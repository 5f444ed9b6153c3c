/*
 * Represents a piece of chat content, of kind file, chart or image, together with its name,
 * content, embedding vector and image bytes. makeFile builds a new file fragment and starts
 * computing its embedding in the background; fromPersisted and stored() convert to and from the
 * store's record. Changes to content or embeddings are reported to a weakly held delegate, while
 * name and image changes only emit signals.
 */
#include "core/chat/ChatFragment.h"

#include "core/chat/PersistantChat.h"
#include "core/chat/RawValueTable.h"
#include "core/util/Uuid.h"

#include <QPointer>

namespace {
// The texts written by stored() come from this table, so fromPersisted can read every written type
// back.
constexpr RawValueTable<ChatFragment::FragmentType, 3> kFragmentTypes({{
    {ChatFragment::FragmentType::file, "file"},
    {ChatFragment::FragmentType::chart, "chart"},
    {ChatFragment::FragmentType::image, "image"},
}});
} // namespace

QString ChatFragment::fragmentTypeRawValue(FragmentType type) {
    return kFragmentTypes.rawValue(type);
}

std::optional<ChatFragment::FragmentType>
ChatFragment::fragmentTypeFromRawValue(const QString &text) {
    return kFragmentTypes.fromRawValue(text);
}

ChatFragment::ChatFragment(FragmentType fragmentType)
    : ChatFragment(Uuid::newText(), QDateTime::currentDateTime(), fragmentType) {}

ChatFragment::ChatFragment(const std::optional<QString> &id, const QDateTime &lastDate,
                           FragmentType fragmentType)
    : m_id(id)
    , m_lastDate(lastDate)
    , m_fragmentType(fragmentType) {}

std::shared_ptr<ChatFragment>
ChatFragment::makeFile(const std::optional<QString> &name, const std::optional<QString> &content,
                       const std::optional<QList<double>> &embeddings,
                       const EmbeddingsServiceLookup &embeddingsService) {
    auto fragment = std::make_shared<ChatFragment>(FragmentType::file);
    fragment->setName(name);
    fragment->setContent(content);
    fragment->setEmbeddings(embeddings);
    // The request starts only when content exists and no vector came with it; setEmbeddings later
    // reports the result to whatever delegate is set by then.
    if (content && !embeddings)
        fragment->computeEmbeddings(*content,
                                    embeddingsService); // not awaited: the vector arrives later
    return fragment;
}

std::shared_ptr<ChatFragment>
ChatFragment::fromPersisted(const std::optional<PersistantChat::Fragment> &stored) {
    if (!stored)
        return nullptr;
    // A missing or unknown type text falls back to file.
    const FragmentType type = fragmentTypeFromRawValue(stored->fragmentType.value_or(QString()))
                                  .value_or(FragmentType::file);
    std::shared_ptr<ChatFragment> fragment(new ChatFragment(
        stored->uid, stored->lastDate.value_or(QDateTime::currentDateTime()), type));
    fragment->setName(stored->name);
    fragment->setContent(stored->content);
    fragment->setEmbeddings(stored->embeddings);
    fragment->setImageData(stored->imageData);
    return fragment;
}

PersistantChat::Fragment ChatFragment::stored() const {
    // The fields are given by position, so their order must match the declaration order of
    // PersistantChat::Fragment.
    return {m_id,         m_lastDate, fragmentTypeRawValue(m_fragmentType), m_name, m_content,
            m_embeddings, m_imageData};
}

void ChatFragment::setName(const std::optional<QString> &name) {
    m_name = name;
    emit nameChanged();
}

void ChatFragment::setContent(const std::optional<QString> &content) {
    m_content = content;
    emit contentChanged();
    reportChange();
}

void ChatFragment::setEmbeddings(const std::optional<QList<double>> &embeddings) {
    m_embeddings = embeddings;
    emit embeddingsChanged();
    reportChange();
}

void ChatFragment::setImageData(const std::optional<QByteArray> &imageData) {
    m_imageData = imageData;
    emit imageDataChanged();
}

void ChatFragment::setUpdateDelegate(WeakDelegate<ChatFragmentDelegate> delegate) {
    m_updateDelegate = delegate;
    emit updateDelegateChanged();
}

// The text and the lookup are taken by value so that the coroutine frame owns copies that outlive
// the caller's arguments across the co_await.
QCoro::Task<> ChatFragment::computeEmbeddings(QString text,
                                              EmbeddingsServiceLookup embeddingsService) {
    // The fragment may be dropped while the request runs.
    QPointer<ChatFragment> self(this);
    const std::unique_ptr<AIEmbeddingsServiceProtocol> service =
        embeddingsService ? embeddingsService() : nullptr;
    if (!service)
        co_return; // no OpenAI key
    QList<QList<double>> vectors;
    try {
        vectors = co_await service->embeddings(text);
    } catch (...) {
        co_return; // a failed request is not retried and not reported
    }
    QList<double> joined;
    // The vectors of all returned chunks are concatenated; for example, two vectors of 3 numbers
    // become a single one of 6.
    for (const QList<double> &vector : vectors)
        joined += vector;
    if (self)
        self->setEmbeddings(joined);
}

void ChatFragment::reportChange() {
    if (ChatFragmentDelegate *delegate = m_updateDelegate.get())
        delegate->fragmentDidChange(this);
}

size_t qHash(const ChatFragment &fragment, size_t seed) {
    // Fragments without an id all hash to the seed, so they share one bucket.
    return fragment.id() ? qHash(*fragment.id(), seed) : seed;
}
