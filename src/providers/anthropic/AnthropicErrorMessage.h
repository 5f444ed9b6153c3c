#pragma once

#include "core/service/AIServiceError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace Anthropic {

// The API's error body, thrown as it was decoded. Every field is optional, so any JSON object
// decodes as one.
class ErrorMessage final : public AIServiceError {
public:
    struct Error {
        std::optional<QString> type;
        std::optional<QString> message;
    };

    std::optional<QString> type;
    std::optional<Error> error;

    // "type: ", the error's type or "Uknown", two line feeds, its message or "Uknown Error :/".
    QString errorText() const override;

    // Throws DecodingError for bytes that hold no JSON object or fields of the wrong JSON type.
    static ErrorMessage fromJson(const QJsonObject &json);
    static ErrorMessage decode(const QByteArray &bytes);
    // The same, with none in place of the error.
    static std::optional<ErrorMessage> tryDecode(const QByteArray &bytes);
};

} // namespace Anthropic
