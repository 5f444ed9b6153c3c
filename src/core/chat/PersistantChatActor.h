#pragma once

#include "core/chat/ChatConfig.h"
#include "core/chat/ChatDocumentTexts.h"
#include "core/chat/PersistantChat.h"
#include "core/chat/PersistentIdentifier.h"

#include <QStringList>

#include <memory>

// The store side of one persistent chat. The chat calls it on the GUI thread with copies of
// the changed values, one call per change, and never waits: an implementation queues the
// work and returns at once, and must apply one chat's calls in the order they were made
// (a later title is never overwritten by an earlier one). Nothing is reported back.
class PersistantChatActor {
public:
    virtual ~PersistantChatActor() = default;

    // Binds the actor to its stored chat; always the first call.
    virtual void loadChat(const PersistentIdentifier &identifier) = 0;

    // The message list gained `added` and lost the messages with `removedIDs`; both may be
    // empty (a reordering), and are handed over all the same.
    virtual void syncMessages(const QList<PersistantChat::Message> &added,
                              const QStringList &removedIDs) = 0;
    virtual void syncDocuments(const QList<PersistantChat::Document> &added,
                               const QStringList &removedIDs) = 0;
    // The message's state at the moment it reported a change.
    virtual void updateMessage(const PersistantChat::Message &message) = 0;
    // The message's state once its token cost was counted, nothing else of it having changed
    // since it last reported: no change of the user's, as the cost is counted again where it is
    // missing. A store may leave it unwritten rather than wait for its file.
    virtual void storeTokenCost(const PersistantChat::Message &message) { updateMessage(message); }
    virtual void saveConfig(const ChatConfig &config) = 0;
    virtual void saveTitle(const std::optional<QString> &title) = 0;
    virtual void saveUserSystemMessage(const std::optional<QString> &userSystemMessage) = 0;
    virtual void saveMemoryMessages(const QStringList &memoryMessages) = 0;
    virtual void saveFavourite(bool isFavourite) = 0;
};

// What a stored chat is loaded from: it makes the store actor of each loaded chat, and reads the
// texts its documents left in the store.
class PersistantChatContainer {
public:
    virtual ~PersistantChatContainer() = default;
    virtual std::shared_ptr<PersistantChatActor> makeChatActor() = 0;
    // The texts of the stored document `documentId` at `storeRow` (PersistantChat::Document).
    virtual std::shared_ptr<const ChatDocumentTexts> documentTexts(qint64 storeRow,
                                                                   const QString &documentId) = 0;
};
