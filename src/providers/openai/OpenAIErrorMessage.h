#pragma once

#include "core/service/AIServiceError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace OpenAI {

// The error body of OpenAI (and Groq): {"error": {"message": …, "type": …, "param": …}}. Thrown
// as it was decoded; an empty "error" object is enough to be one.
class ErrorMessage final : public AIServiceError {
public:
    struct Error {
        std::optional<QString> param;
        std::optional<QString> message;
        std::optional<QString> type;
    };

    Error error;

    // "type: <type or Unknown>\n\n<message or Unknown API Error :/>"; the param is not shown.
    QString errorText() const override;

    // Throw DecodingError when the value is no error body.
    static ErrorMessage fromJson(const QJsonObject &json);
    static ErrorMessage decode(const QByteArray &data);
    // The error body in `data`, or nothing when `data` is none.
    static std::optional<ErrorMessage> tryDecode(const QByteArray &data);
};

} // namespace OpenAI
