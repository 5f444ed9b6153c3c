#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace AIService {

// A provider-neutral description of a failure reported inside a reply or a reply chunk.
struct ErrorMessage {
    std::optional<QString> message;
    std::optional<QString> type;
    std::optional<QString> param;

    // Keys "message", "type", "param"; absent fields left out.
    QJsonObject toJson() const;
    static ErrorMessage fromJson(const QJsonObject &json);
};

} // namespace AIService
