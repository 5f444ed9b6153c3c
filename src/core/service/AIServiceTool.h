#pragma once

#include "core/util/AnyValue.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The tools a chat offers to a model and the calls a model makes, in one provider-neutral shape.
// Their JSON form is the OpenAI chat-completions wire form, key for key. Map keys (property names,
// the keys of "items") are the registry's names and pass unchanged: "file_name" and "vectorQuery"
// alike, whatever key conversion a client applies to record fields.
namespace AIService {

// The schema of one argument property; flat, never nested.
struct ToolFunctionProperty {
    QString type;
    QString description;
    std::optional<QList<AnyValue>> enumField;        // JSON key "enum"
    std::optional<QMap<QString, QString>> itemsType; // JSON key "items"

    QJsonObject toJson() const;
    static ToolFunctionProperty fromJson(const QJsonObject &json);
};

struct ToolFunctionParameters {
    QString type;
    std::optional<QMap<QString, ToolFunctionProperty>> properties;
    QList<QString> required;

    QJsonObject toJson() const;
    static ToolFunctionParameters fromJson(const QJsonObject &json);
};

struct ToolFunction {
    QString name;
    QString description;
    std::optional<ToolFunctionParameters> parameters;

    QJsonObject toJson() const;
    static ToolFunction fromJson(const QJsonObject &json);
};

struct Tool {
    QString type;
    ToolFunction function;

    QJsonObject toJson() const;
    static Tool fromJson(const QJsonObject &json);
};

struct ToolCallFunction {
    QString name;
    std::optional<QString> arguments; // the model's JSON argument text, unparsed

    QJsonObject toJson() const;
    static ToolCallFunction fromJson(const QJsonObject &json);
};

struct ToolCall {
    QString id;
    std::optional<QString> type;
    ToolCallFunction function;

    QJsonObject toJson() const;
    static ToolCall fromJson(const QJsonObject &json);
};

} // namespace AIService
