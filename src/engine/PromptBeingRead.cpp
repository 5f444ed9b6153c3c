#include "engine/PromptBeingRead.h"

#include "core/chat/Chat.h"

#include <algorithm>

namespace {

std::list<PromptBeingRead *> &beingRead() {
    static std::list<PromptBeingRead *> prompts;
    return prompts;
}

QList<PromptBeingRead::FileNotRead> &filesNotRead() {
    static QList<PromptBeingRead::FileNotRead> files;
    return files;
}

} // namespace

void AttachmentsRead::add(std::shared_ptr<ChatAttachment> attachment) {
    const QMutexLocker lock(&m_mutex);
    m_read.append(std::move(attachment));
    ++m_done;
}

void AttachmentsRead::skip() {
    const QMutexLocker lock(&m_mutex);
    ++m_done;
}

AttachmentsRead::SoFar AttachmentsRead::soFar() const {
    const QMutexLocker lock(&m_mutex);
    return {m_read, m_done};
}

PromptBeingRead::PromptBeingRead(std::shared_ptr<Chat> chat, QString text, QStringList files)
    : m_chat(std::move(chat))
    , m_text(std::move(text))
    , m_files(std::move(files))
    , m_entry(beingRead().insert(beingRead().end(), this)) {}

PromptBeingRead::~PromptBeingRead() {
    beingRead().erase(m_entry);
}

void PromptBeingRead::keep(const ChatMessage::AttachmentList &attachments) {
    if (std::exchange(m_kept, true))
        return;
    auto message = std::make_shared<ChatMessage>(std::nullopt, Chat::Role::user, m_text);
    // None of its files read by then: the prompt is kept without any, not with an empty list,
    // which the store would keep as a message that has attachments and has none.
    if (!attachments.isEmpty())
        message->setAttachments(attachments);
    m_chat->appendMessage(message);
}

void PromptBeingRead::keepAll() {
    // Looked up afresh after each: keeping a prompt changes its chat, whose observers may run
    // anything, an end of another send among them.
    for (;;) {
        const auto next =
            std::find_if(beingRead().cbegin(), beingRead().cend(),
                         [](const PromptBeingRead *prompt) { return !prompt->m_kept; });
        if (next == beingRead().cend())
            return;
        PromptBeingRead *const prompt = *next;
        const AttachmentsRead::SoFar read = prompt->m_read->soFar();
        const std::shared_ptr<Chat> chat = prompt->m_chat;
        prompt->keep(read.read);
        if (chat->persistantBacking() && !chat->isDeleted())
            for (qsizetype i = read.done; i < prompt->m_files.size(); ++i)
                filesNotRead().append({prompt->m_files.at(i), chat->title()});
    }
}

QList<PromptBeingRead::FileNotRead> PromptBeingRead::takeFilesNotRead() {
    return std::exchange(filesNotRead(), {});
}
