/*
 * Converts tool declarations and tool calls to and from JSON. Each type's toJson builds its object
 * from its own fields and nests the child object's toJson, and each fromJson mirrors it. Required
 * keys are read with the required... helpers, optional keys only when present, and nested objects
 * through the child's fromJson. Key texts used by several types are defined once here, so encoding
 * and decoding share one spelling.
 */
#include "core/service/AIServiceTool.h"

#include "core/util/JsonFields.h"

#include <QJsonArray>

namespace AIService {

namespace {

const QLatin1String typeKey("type");
const QLatin1String descriptionKey("description");
const QLatin1String functionKey("function");
const QLatin1String nameKey("name");

} // namespace

QJsonObject ToolFunctionProperty::toJson() const {
    QJsonObject json{{typeKey, type}, {descriptionKey, description}};
    // enum is written only when set, so a property without allowed values has no "enum" key rather
    // than an empty array.
    if (enumField) {
        QJsonArray values;
        for (const AnyValue &value : *enumField)
            values.append(value.toJson());
        json.insert(QLatin1String("enum"), values);
    }
    if (itemsType) {
        QJsonObject items;
        // Each entry of items is copied with its key unchanged and its value as a JSON string.
        for (auto it = itemsType->cbegin(); it != itemsType->cend(); ++it)
            items.insert(it.key(), it.value());
        json.insert(QLatin1String("items"), items);
    }
    return json;
}

ToolFunctionProperty ToolFunctionProperty::fromJson(const QJsonObject &json) {
    ToolFunctionProperty property;
    property.type = JsonFields::requiredString(json, typeKey);
    property.description = JsonFields::requiredString(json, descriptionKey);
    // enumField becomes an empty list, not nullopt, when "enum" is present but empty.
    if (const auto values = JsonFields::optionalArray(json, QLatin1String("enum"))) {
        property.enumField = QList<AnyValue>();
        for (const QJsonValue &value : *values)
            property.enumField->append(AnyValue::fromJson(value));
    }
    // Each value under "items" is read with toString, with "items" as the context, so a non-string
    // value is not accepted.
    if (const auto items = JsonFields::optionalObject(json, QLatin1String("items"))) {
        property.itemsType = QMap<QString, QString>();
        for (auto it = items->constBegin(); it != items->constEnd(); ++it)
            property.itemsType->insert(it.key(),
                                       JsonFields::toString(it.value(), QStringLiteral("items")));
    }
    return property;
}

QJsonObject ToolFunctionParameters::toJson() const {
    QJsonObject json{{typeKey, type}};
    // properties is omitted when nullopt; an empty map still writes an empty object.
    if (properties) {
        QJsonObject byName;
        for (auto it = properties->cbegin(); it != properties->cend(); ++it)
            byName.insert(it.key(), it.value().toJson());
        json.insert(QLatin1String("properties"), byName);
    }
    // required is always written, even when empty, because fromJson reads it with requiredArray.
    json.insert(QLatin1String("required"), JsonFields::fromStringList(required));
    return json;
}

ToolFunctionParameters ToolFunctionParameters::fromJson(const QJsonObject &json) {
    ToolFunctionParameters parameters;
    parameters.type = JsonFields::requiredString(json, typeKey);
    if (const auto byName = JsonFields::optionalObject(json, QLatin1String("properties"))) {
        parameters.properties = QMap<QString, ToolFunctionProperty>();
        // Each property is decoded from its own object, with the property's name passed as the
        // context argument.
        for (auto it = byName->constBegin(); it != byName->constEnd(); ++it)
            parameters.properties->insert(
                it.key(),
                ToolFunctionProperty::fromJson(JsonFields::toObject(it.value(), it.key())));
    }
    parameters.required = JsonFields::toStringList(
        JsonFields::requiredArray(json, QLatin1String("required")), QStringLiteral("required"));
    return parameters;
}

QJsonObject ToolFunction::toJson() const {
    QJsonObject json{{nameKey, name}, {descriptionKey, description}};
    // parameters is optional, so a function that takes no arguments has no "parameters" key.
    if (parameters)
        json.insert(QLatin1String("parameters"), parameters->toJson());
    return json;
}

ToolFunction ToolFunction::fromJson(const QJsonObject &json) {
    ToolFunction function;
    function.name = JsonFields::requiredString(json, nameKey);
    function.description = JsonFields::requiredString(json, descriptionKey);
    if (const auto parameters = JsonFields::optionalObject(json, QLatin1String("parameters")))
        function.parameters = ToolFunctionParameters::fromJson(*parameters);
    return function;
}

QJsonObject Tool::toJson() const {
    // Both keys are always written, because Tool::fromJson requires "type" and "function".
    return QJsonObject{{typeKey, type}, {functionKey, function.toJson()}};
}

Tool Tool::fromJson(const QJsonObject &json) {
    Tool tool;
    tool.type = JsonFields::requiredString(json, typeKey);
    // A missing or malformed "function" object makes the whole tool fail to decode.
    tool.function = ToolFunction::fromJson(JsonFields::requiredObject(json, functionKey));
    return tool;
}

QJsonObject ToolCallFunction::toJson() const {
    QJsonObject json{{nameKey, name}};
    // arguments is the model's argument text, left unparsed and omitted when nullopt.
    JsonFields::insertIfPresent(json, QLatin1String("arguments"), arguments);
    return json;
}

ToolCallFunction ToolCallFunction::fromJson(const QJsonObject &json) {
    ToolCallFunction function;
    function.name = JsonFields::requiredString(json, nameKey);
    function.arguments = JsonFields::optionalString(json, QLatin1String("arguments"));
    return function;
}

QJsonObject ToolCall::toJson() const {
    // id is always written and required on decode; type is optional in both directions.
    QJsonObject json{{QLatin1String("id"), id}};
    JsonFields::insertIfPresent(json, typeKey, type);
    json.insert(functionKey, function.toJson());
    return json;
}

ToolCall ToolCall::fromJson(const QJsonObject &json) {
    ToolCall call;
    call.id = JsonFields::requiredString(json, QLatin1String("id"));
    call.type = JsonFields::optionalString(json, typeKey);
    // function is required, and its name is required inside it, while its arguments may be absent.
    call.function = ToolCallFunction::fromJson(JsonFields::requiredObject(json, functionKey));
    return call;
}

} // namespace AIService
