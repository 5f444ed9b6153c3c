#pragma once

#include "core/util/AppError.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace Gemini {

// A failure the API reported in its error body. People see the API's own message.
class ApiError final : public AppError {
public:
    ApiError(int code, QString status, QString message);

    int code() const { return m_code; }
    QString status() const { return m_status; }
    QString message() const { return m_message; }

    // The error of a body {"error": {...}}, also as the first element of an array (the form a
    // streaming call answers with); none when the bytes hold no such error.
    static std::optional<ApiError> fromBody(const QByteArray &body);

private:
    int m_code;
    QString m_status;
    QString m_message;
};

} // namespace Gemini
