#pragma once

#include "core/service/AIServiceChunk.h"

#include <QList>

#include <optional>

// The buffer between the task that reads a streamed reply and the task that applies it to the
// chat. Both tasks are coroutines on the GUI thread, so every visit is serialised by the event
// loop and no lock is needed. Unbounded: the reader never waits for the applier.
class ChunkQueue final {
public:
    using Chunk = AIService::NewChatResponseChunk;

    void add(Chunk chunk) { m_chunks.append(std::move(chunk)); }
    // Set once, when the reader ends (normally or failing); nothing is added after it.
    void finish() { m_finished = true; }
    bool finished() const { return m_finished; }
    qsizetype count() const { return m_chunks.size(); }

    // Absent when empty. Pieces of one tool call are taken together, wherever they lie in the
    // queue: the index of the earliest indexed piece is taken alone, leaving everything else in
    // order; with no indexed piece waiting, everything is taken.
    std::optional<QList<Chunk>> takeChunks();

private:
    QList<Chunk> m_chunks;
    bool m_finished = false;
};
