#include "engine/ChunkQueue.h"

#include <algorithm>

namespace {

std::optional<qint64> toolCallIndex(const AIService::NewChatResponseChunk &chunk) {
    return chunk.toolCall ? chunk.toolCall->index : std::nullopt;
}

} // namespace

// Hands out whatever is waiting, except that pieces of one tool call go out together. For example,
// with text, call 0, text, call 1, call 0 waiting, both call 0 pieces are taken and the three
// others stay in order. Chunks without an index never compare equal to the chosen index, so they
// are kept.
std::optional<QList<ChunkQueue::Chunk>> ChunkQueue::takeChunks() {
    if (m_chunks.isEmpty())
        return std::nullopt;
    const auto first = std::find_if(m_chunks.cbegin(), m_chunks.cend(),
                                    [](const Chunk &c) { return toolCallIndex(c).has_value(); });
    if (first == m_chunks.cend())
        return std::exchange(m_chunks, {});

    const qint64 index = *toolCallIndex(*first);
    QList<Chunk> taken;
    QList<Chunk> kept;
    for (Chunk &chunk : m_chunks)
        (toolCallIndex(chunk) == index ? taken : kept).append(std::move(chunk));
    m_chunks = std::move(kept);
    return taken;
}
