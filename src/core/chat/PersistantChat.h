#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The stored form of one chat and everything below it, as plain values. The store thread
// writes and reads these; the live chat is built from them and snapshots itself into them.
// Enumerations are held in their coded (raw text) form.
struct PersistantChat {
    struct Usage {
        std::optional<qint64> inputTokens;
        std::optional<qint64> outputTokens;
        bool operator==(const Usage &) const = default;
    };

    struct ToolCall {
        QString id;
        std::optional<QString> functionName;
        std::optional<QString> functionArguments;
        std::optional<QString> result;
        std::optional<Usage> usage;
        QString verboseOutput;
    };

    struct Fragment {
        std::optional<QString> uid;
        std::optional<QDateTime> lastDate;
        std::optional<QString> fragmentType;
        std::optional<QString> name;
        std::optional<QString> content;
        std::optional<QList<double>> embeddings;
        std::optional<QByteArray> imageData;
    };

    struct Attachment {
        std::optional<QString> uid;
        std::optional<QString> type;
        std::optional<QString> filename;
        std::optional<QByteArray> data;
    };

    struct Embedding {
        QString text;
        QList<double> vector;
    };

    struct Document {
        std::optional<QString> id;
        std::optional<QString> path;
        std::optional<QList<Embedding>> embeddings;
        // The text the chunks were cut from; none for a document kept before it was stored.
        std::optional<QString> text;
        // Set on a document read from the store, which leaves the texts there: its chunks carry
        // their vectors alone, `text` is none, and the texts are read by this row when needed.
        std::optional<qint64> storeRow;
    };

    struct Message {
        QString id;
        std::optional<QString> role;
        std::optional<QString> content;
        QDateTime timestamp;
        qint64 numberInChat = 0;
        bool hidden = false;
        std::optional<qint64> tokenCost;
        std::optional<Usage> usage;
        std::optional<QString> generatedByModel;
        QList<ToolCall> toolCalls;
        std::optional<Fragment> fragment;
        std::optional<QList<Attachment>> attachments;
        QStringList relatedMessageID;
    };

    qint64 storeID = 0; // the record's persistent identifier; never reused
    std::optional<QString> uid;
    std::optional<QByteArray> configData;
    std::optional<QString> internalSystemMessage;
    std::optional<QString> userSystemMessage;
    QStringList memoryMessages;
    std::optional<qint64> messageCounter;
    std::optional<QDateTime> lastEdit;
    std::optional<QString> title;
    std::optional<bool> isFavourite;
    std::optional<QString> lastUserMessage;
    QList<Message> sortedMessages;
    QList<Document> documents;
};
