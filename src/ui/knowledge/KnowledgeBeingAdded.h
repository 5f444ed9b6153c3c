#pragma once

#include "core/util/Cancellation.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <list>
#include <memory>
#include <optional>

class Chat;

// Holds one batch of knowledge files on the list of those being added now, with the files it has
// still to add, so that the quit can stop them all and name what never got in. On the GUI
// thread only, as every batch.
class KnowledgeBeingAdded final {
public:
    // A file still to be added to a stored chat when the quit stopped it.
    struct NotAdded {
        QString path;
        std::optional<QString> chatTitle;
    };

    KnowledgeBeingAdded(std::weak_ptr<Chat> chat, QStringList paths, Cancellation cancellation);
    ~KnowledgeBeingAdded();
    KnowledgeBeingAdded(const KnowledgeBeingAdded &) = delete;
    KnowledgeBeingAdded &operator=(const KnowledgeBeingAdded &) = delete;

    // The batch is done with the file: added, failed (the pane says so) or stopped.
    void done(const QString &path);

    // Stops every batch as its stop button does, so that nothing more of them is read or sent,
    // and answers the files they had still to add to stored chats. A temporary chat's files go
    // unnamed: the chat goes with the quit.
    static QList<NotAdded> stopAll();

private:
    struct Batch {
        std::weak_ptr<Chat> chat;
        QStringList paths;
        Cancellation cancellation;
    };
    static std::list<Batch> &running();

    std::list<Batch>::iterator m_entry;
};
