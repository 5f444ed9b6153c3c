/*
 * Keeps one process-wide list of running batches. Each KnowledgeBeingAdded puts its Batch on the
 * list when built and erases it through the stored iterator when destroyed; std::list keeps that
 * iterator valid while other batches come and go. done trims the batch's pending paths, and
 * stopAll reads every batch before cancelling any.
 */
#include "ui/knowledge/KnowledgeBeingAdded.h"

#include "core/chat/Chat.h"

std::list<KnowledgeBeingAdded::Batch> &KnowledgeBeingAdded::running() {
    // A function-local static, created on first use and shared by every batch.
    static std::list<Batch> batches;
    return batches;
}

KnowledgeBeingAdded::KnowledgeBeingAdded(std::weak_ptr<Chat> chat, QStringList paths,
                                         Cancellation cancellation)
    : m_entry(running().insert(running().end(),
                               Batch{std::move(chat), std::move(paths), std::move(cancellation)})) {
}

KnowledgeBeingAdded::~KnowledgeBeingAdded() {
    running().erase(m_entry);
}

void KnowledgeBeingAdded::done(const QString &path) {
    // removeAll drops every copy of the path.
    m_entry->paths.removeAll(path);
}

QList<KnowledgeBeingAdded::NotAdded> KnowledgeBeingAdded::stopAll() {
    QList<NotAdded> notAdded;
    QList<Cancellation> stops;
    for (const Batch &batch : running()) {
        stops.append(batch.cancellation);
        const std::shared_ptr<Chat> chat = batch.chat.lock();
        // Skips batches whose chat is gone, not stored, deleted, or already stopped; their files
        // are not reported.
        if (!chat || !chat->persistantBacking() || chat->isDeleted() ||
            batch.cancellation.isCancelled())
            continue;
        for (const QString &path : batch.paths)
            notAdded.append({path, chat->title()});
    }
    // After the look: a stopped batch may end inside cancel() and leave the list.
    for (const Cancellation &stop : std::as_const(stops))
        stop.cancel();
    return notAdded;
}
