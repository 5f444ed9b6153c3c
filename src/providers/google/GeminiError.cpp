/*
 * Reads the API's error object out of a response body and builds the error text people see from
 * it.
 */
#include "providers/google/GeminiError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Gemini {

namespace {

QString shownText(int code, const QString &status, const QString &message) {
    // The API's message wins; without one, code 404 and status "NOT_FOUND" show as "Gemini API
    // error 404 NOT_FOUND", and an empty status leaves "Gemini API error 404" once trimmed.
    if (!message.isEmpty())
        return message;
    return QStringLiteral("Gemini API error %1 %2").arg(code).arg(status).trimmed();
}

} // namespace

ApiError::ApiError(int code, QString status, QString message)
    : AppError(shownText(code, status, message))
    , m_code(code)
    , m_status(std::move(status))
    , m_message(std::move(message)) {}

std::optional<ApiError> ApiError::fromBody(const QByteArray &body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    QJsonObject object = document.object();
    // For an array body only its first element is looked at.
    if (document.isArray())
        object = document.array().first().toObject();
    const QJsonValue error = object.value(QLatin1String("error"));
    // Bytes that are not JSON, or JSON without an "error" object, give none.
    if (!error.isObject())
        return std::nullopt;
    const QJsonObject fields = error.toObject();
    // Missing fields become code 0 and empty strings, the defaults of QJsonValue's conversions.
    return ApiError(fields.value(QLatin1String("code")).toInt(),
                    fields.value(QLatin1String("status")).toString(),
                    fields.value(QLatin1String("message")).toString());
}

} // namespace Gemini
