#pragma once

#include "core/chat/ChatMessage.h"

#include <QMutex>
#include <QString>

#include <list>
#include <memory>

class Chat;

// The attachments of one message as they are read on the thread pool, each as soon as it is
// ready: what a quit finds read of them goes with the prompt. Thread-safe.
class AttachmentsRead final {
public:
    void add(std::shared_ptr<ChatAttachment> attachment);
    ChatMessage::AttachmentList taken() const;

private:
    mutable QMutex m_mutex;
    ChatMessage::AttachmentList m_read;
};

// A send's prompt while its attached files are read, before it joins its chat. The quit does not
// wait for the reading, and the prompt field goes with the app: keepAll() puts every such prompt
// into its chat, unsent, with the files read so far, so that it reaches the store before the
// store closes. On the GUI thread only, as every exchange.
class PromptBeingRead final {
public:
    PromptBeingRead(std::shared_ptr<Chat> chat, QString text);
    ~PromptBeingRead();
    PromptBeingRead(const PromptBeingRead &) = delete;
    PromptBeingRead &operator=(const PromptBeingRead &) = delete;

    const std::shared_ptr<AttachmentsRead> &read() const { return m_read; }
    bool isKept() const { return m_kept; }
    // Appends the prompt to its chat as a user message with `attachments` (none at all when
    // that is empty); once only.
    void keep(const ChatMessage::AttachmentList &attachments);

    // Keeps every prompt still being read, with what was read of its files.
    static void keepAll();

private:
    std::shared_ptr<Chat> m_chat;
    QString m_text;
    std::shared_ptr<AttachmentsRead> m_read = std::make_shared<AttachmentsRead>();
    bool m_kept = false;
    std::list<PromptBeingRead *>::iterator m_entry;
};
