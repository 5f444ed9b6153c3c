/*
 * Converts one chunk to and from a JSON object holding its text and an array of numbers.
 */
#include "core/chat/ChatDocumentEmbedding.h"

#include <QJsonArray>

QJsonObject ChatDocumentEmbedding::toJson() const {
    QJsonArray numbers;
    for (double number : vector)
        numbers.append(number);
    return {{QStringLiteral("text"), text}, {QStringLiteral("vector"), numbers}};
}

std::optional<ChatDocumentEmbedding> ChatDocumentEmbedding::fromJson(const QJsonValue &value) {
    const QJsonObject object = value.toObject();
    const QJsonValue text = object.value(QStringLiteral("text"));
    const QJsonValue numbers = object.value(QStringLiteral("vector"));
    // toObject on a non-object gives an empty object, so the later checks would fail anyway; a
    // chunk with an empty vector array is still accepted.
    if (!value.isObject() || !text.isString() || !numbers.isArray())
        return std::nullopt;
    ChatDocumentEmbedding embedding{text.toString(), {}};
    for (const QJsonValue &number : numbers.toArray()) {
        // A single element that is not a number rejects the whole chunk, not only that element.
        if (!number.isDouble())
            return std::nullopt;
        embedding.vector.append(number.toDouble());
    }
    return embedding;
}
