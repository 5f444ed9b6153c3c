#pragma once

#include "core/service/AIServiceError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <exception>

// Pieces of what the loopback server streams as the chat-completions endpoint does, and how a
// test reads the error an exchange ended with.

// One streamed event as the endpoint writes it, around `delta`.
inline QByteArray sseEvent(const QJsonObject &delta,
                           const QJsonValue &finishReason = QJsonValue::Null) {
    const QJsonObject choice{{"index", 0},
                             {"delta", delta},
                             {"logprobs", QJsonValue::Null},
                             {"finish_reason", finishReason}};
    const QJsonObject chunk{{"id", "chatcmpl-1"},
                            {"object", "chat.completion.chunk"},
                            {"created", 1},
                            {"model", "gpt-4o"},
                            {"choices", QJsonArray{choice}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

// The error as the chat shows it, or "<no error>".
inline QString shown(const std::exception_ptr &error) {
    if (!error)
        return QStringLiteral("<no error>");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return AIServiceError::displayText(e);
    }
}
