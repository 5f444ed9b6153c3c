#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One chunk of a knowledge document with its embedding vector.
struct ChatDocumentEmbedding {
    QString text;
    QList<double> vector;

    bool operator==(const ChatDocumentEmbedding &) const = default;

    QJsonObject toJson() const;
    // Both "text" and "vector" are required.
    static std::optional<ChatDocumentEmbedding> fromJson(const QJsonValue &value);
};
