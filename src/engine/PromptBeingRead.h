#pragma once

#include "core/chat/ChatMessage.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <list>
#include <memory>
#include <optional>

class Chat;

// The attachments of one message as they are read on the thread pool, each as soon as it is
// ready: what a quit finds read of them goes with the prompt. Thread-safe.
class AttachmentsRead final {
public:
    // The next file, read.
    void add(std::shared_ptr<ChatAttachment> attachment);
    // The next file, which could not be read: the message goes without it.
    void skip();
    // The files read so far, and how many files are done with, read or skipped: taken at once.
    struct SoFar {
        ChatMessage::AttachmentList read;
        qsizetype done = 0;
    };
    SoFar soFar() const;

private:
    mutable QMutex m_mutex;
    ChatMessage::AttachmentList m_read;
    qsizetype m_done = 0;
};

// A send's prompt while its attached files are read, before it joins its chat. The quit does not
// wait for the reading, and the prompt field goes with the app: keepAll() puts every such prompt
// into its chat, unsent, with the files read so far, so that it reaches the store before the
// store closes, and notes the files it had not come to, for the quit's box. On the GUI thread
// only, as every exchange.
class PromptBeingRead final {
public:
    // A file a prompt kept at the quit goes without: still to be read then.
    struct FileNotRead {
        QString fileName;
        std::optional<QString> chatTitle;
    };

    // `files`: the names of the attached files, in the order they are read.
    PromptBeingRead(std::shared_ptr<Chat> chat, QString text, QStringList files);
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
    // The files the prompts kept by keepAll() go without, of stored chats (a temporary chat goes
    // with the quit, unnamed); taken once.
    static QList<FileNotRead> takeFilesNotRead();

private:
    std::shared_ptr<Chat> m_chat;
    QString m_text;
    QStringList m_files;
    std::shared_ptr<AttachmentsRead> m_read = std::make_shared<AttachmentsRead>();
    bool m_kept = false;
    std::list<PromptBeingRead *>::iterator m_entry;
};
