#pragma once

#include "core/chat/ChatDocumentTexts.h"

#include <QPointer>

class ChatStore;

// The texts of one stored knowledge document, read from the store when asked for. A read queued
// after the store closed, or once the document is gone, finds nothing.
class StoredDocumentTexts final : public ChatDocumentTexts {
public:
    StoredDocumentTexts(ChatStore *store, qint64 documentRow, QString documentId);

    QFuture<std::optional<QString>> text() const override;
    QFuture<QStringList> chunkTexts(const QList<qsizetype> &positions) const override;

private:
    QPointer<ChatStore> m_store;
    const qint64 m_row;
    const QString m_id;
};
