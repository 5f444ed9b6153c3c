#pragma once

#include "core/util/AppError.h"

// A request the chosen model cannot serve. When removeMessage is set, whoever handles the failed
// send takes the failed exchange out of the chat, back to the last message of the user.
class UnsupportedFunctionError final : public AppError {
public:
    UnsupportedFunctionError(QString message, bool removeMessage)
        : AppError(message)
        , m_message(std::move(message))
        , m_removeMessage(removeMessage) {}

    QString message() const { return m_message; }
    bool removeMessage() const { return m_removeMessage; }

private:
    QString m_message;
    bool m_removeMessage;
};
