/*
 * Parses the bytes and writes them again indented; a parse error or a null document gives no text.
 */
#include "core/util/PrettyPrintedJson.h"

#include <QJsonDocument>
#include <QJsonParseError>

std::optional<QString> prettyPrintedJSONString(const QByteArray &bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return std::nullopt;
    return QString::fromUtf8(document.toJson(QJsonDocument::Indented));
}
