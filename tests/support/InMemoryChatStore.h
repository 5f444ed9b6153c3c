#pragma once

#include "core/chat/PersistantChatActor.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// A store in memory for tests: it keeps stored chats by identifier, logs every operation its
// actors receive in arrival order, and applies them to its chats in that same order.
class InMemoryChatStore final : public PersistantChatContainer {
public:
    struct Operation {
        QString name; // the operation, e.g. "syncMessages", "saveTitle"
        PersistentIdentifier chat;
        QStringList addedIDs;
        QStringList removedIDs;
        QList<PersistantChat::Message> addedMessages;
        QList<PersistantChat::Document> addedDocuments;
        std::optional<PersistantChat::Message> message;
        std::optional<ChatConfig> config;
        std::optional<QString> text; // title or user system message
        QStringList lines;           // memory messages
        bool flag = false;           // favourite
    };

    // Adds a stored chat under a new store id and returns it with that id.
    PersistantChat insert(PersistantChat chat);
    std::optional<PersistantChat> chat(const PersistentIdentifier &identifier) const;

    const QList<Operation> &operations() const { return m_operations; }
    // The log without the binding calls, for tests that look at writes only.
    QList<Operation> writes() const;
    QStringList operationNames() const;
    void clearOperations() { m_operations.clear(); }

    std::shared_ptr<PersistantChatActor> makeChatActor() override;
    // Its documents hold their texts: none is left behind to read.
    std::shared_ptr<const ChatDocumentTexts> documentTexts(qint64, const QString &) override {
        return nullptr;
    }

private:
    class Actor;
    void apply(const Operation &operation);

    qint64 m_nextRowID = 1;
    QHash<qint64, PersistantChat> m_chats;
    QList<Operation> m_operations;
};
