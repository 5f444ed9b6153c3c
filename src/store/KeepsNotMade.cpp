/*
 * Records each temporary chat's latest keep attempt, holding the chat weakly, so that the closing
 * store can try again the keeps not made. Every call prunes, dropping gone chats and made keeps;
 * take() hands over the rest and empties the list.
 */
#include "store/KeepsNotMade.h"

namespace {

// A finished attempt without a result was refused, so it stays listed.
bool made(const QFuture<qint64> &attempt) {
    return attempt.isFinished() && attempt.resultCount() > 0;
}

} // namespace

void KeepsNotMade::started(const std::shared_ptr<Chat> &chat, QFuture<qint64> attempt) {
    prune();
    m_entries.removeIf([&chat](const Entry &entry) { return entry.chat.lock() == chat; });
    m_entries.append({chat, std::move(attempt)});
}

void KeepsNotMade::leave(const Chat &chat) {
    m_entries.removeIf([&chat](const Entry &entry) {
        return entry.chat.lock().get() == &chat && entry.attempt.isFinished();
    });
    prune();
}

QList<KeepsNotMade::Left> KeepsNotMade::take() {
    prune();
    QList<Left> left;
    for (const Entry &entry : std::as_const(m_entries))
        if (std::shared_ptr<Chat> chat = entry.chat.lock())
            left.append({std::move(chat), entry.attempt, !entry.attempt.isFinished()});
    m_entries.clear();
    return left;
}

void KeepsNotMade::prune() {
    m_entries.removeIf(
        [](const Entry &entry) { return entry.chat.expired() || made(entry.attempt); });
}
