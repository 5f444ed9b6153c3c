/*
 * Converts the Gemini request values into the API's JSON and reads replies back into values. On
 * the request side, Schema serializes itself recursively through its items and properties.
 * FunctionDeclaration wraps its properties in one OBJECT schema, Tool lists the declarations, and
 * Content writes its parts with an optional role. On the reply side, Response::fromJson builds
 * candidates through Content::fromJson and Part::fromJson, which read only function calls and text
 * and mark every other part as other. The Response accessors then look at the first candidate
 * alone.
 */
#include "providers/google/GeminiTypes.h"

#include "core/util/FloatJson.h"
#include "core/util/JsonFields.h"

#include <QJsonArray>

namespace Gemini {

namespace {

const QLatin1String textKey("text");
const QLatin1String partsKey("parts");
const QLatin1String roleKey("role");
const QLatin1String nameKey("name");

QJsonArray toArray(const QList<QString> &strings) {
    return JsonFields::fromStringList(strings);
}

} // namespace

// OBJECT leaves the switch rather than returning inside it, so the function returns a name on
// every path, even for a value outside the enum.
QString rawValue(SchemaType type) {
    switch (type) {
    case SchemaType::STRING:
        return QStringLiteral("STRING");
    case SchemaType::NUMBER:
        return QStringLiteral("NUMBER");
    case SchemaType::INTEGER:
        return QStringLiteral("INTEGER");
    case SchemaType::BOOLEAN:
        return QStringLiteral("BOOLEAN");
    case SchemaType::ARRAY:
        return QStringLiteral("ARRAY");
    case SchemaType::OBJECT:
        break;
    }
    return QStringLiteral("OBJECT");
}

// The type is always written. The scalar options go through insertIfPresent. items and properties
// call toJson again, so an array of objects of arrays serializes to any depth.
QJsonObject Schema::toJson() const {
    QJsonObject json{{QLatin1String("type"), rawValue(type)}};
    JsonFields::insertIfPresent(json, QLatin1String("format"), format);
    JsonFields::insertIfPresent(json, QLatin1String("description"), description);
    JsonFields::insertIfPresent(json, QLatin1String("nullable"), nullable);
    if (enumValues)
        json.insert(QLatin1String("enum"), toArray(*enumValues));
    if (items)
        json.insert(QLatin1String("items"), items->toJson());
    if (properties) {
        QJsonObject byName;
        // The map is walked in QMap key order, and each property keeps its own nested schema.
        for (auto it = properties->cbegin(); it != properties->cend(); ++it)
            byName.insert(it.key(), it.value().toJson());
        json.insert(QLatin1String("properties"), byName);
    }
    if (required)
        json.insert(QLatin1String("required"), toArray(*required));
    return json;
}

// The parameters are always an OBJECT schema. Because `properties` is set to a non-null map even
// when it is empty, a declaration with no properties still sends `"properties": {}`.
QJsonObject FunctionDeclaration::toJson() const {
    Schema parameters;
    parameters.type = SchemaType::OBJECT;
    // The declaration's map is copied into a new shared map, because Schema holds its properties
    // only through a shared pointer.
    parameters.properties = std::make_shared<const QMap<QString, Schema>>(properties);
    parameters.required = required;
    return {{nameKey, name},
            {QLatin1String("description"), description},
            {QLatin1String("parameters"), parameters.toJson()}};
}

QJsonObject Tool::toJson() const {
    QJsonArray declarations;
    for (const FunctionDeclaration &declaration : functionDeclarations)
        declarations.append(declaration.toJson());
    return {{QLatin1String("functionDeclarations"), declarations}};
}

// The default kind is text, so only the text needs setting.
Part Part::makeText(QString text) {
    Part part;
    part.text = std::move(text);
    return part;
}

Part Part::makeInlineData(QString mimeType, QByteArray data) {
    Part part;
    part.kind = Kind::inlineData;
    part.mimeType = std::move(mimeType);
    part.data = std::move(data);
    return part;
}

Part Part::makeFunctionResponse(QString name, QJsonObject response) {
    Part part;
    part.kind = Kind::functionResponse;
    part.name = std::move(name);
    part.jsonObject = std::move(response);
    return part;
}

Part Part::makeFunctionCall(QString name, QJsonObject args) {
    Part part;
    part.kind = Kind::functionCall;
    part.name = std::move(name);
    part.jsonObject = std::move(args);
    return part;
}

// Each kind writes exactly one key. Inline data is base64-encoded, which is plain ASCII, so
// Latin-1 holds it whole. A part of kind other writes an empty object.
QJsonObject Part::toJson() const {
    switch (kind) {
    case Kind::text:
        return {{textKey, text}};
    case Kind::inlineData:
        return {{QLatin1String("inlineData"),
                 QJsonObject{{QLatin1String("mimeType"), mimeType},
                             {QLatin1String("data"), QString::fromLatin1(data.toBase64())}}}};
    case Kind::functionResponse:
        return {{QLatin1String("functionResponse"),
                 QJsonObject{{nameKey, name}, {QLatin1String("response"), jsonObject}}}};
    case Kind::other:
        return {};
    // functionCall leaves the switch, so the return after it serves this case and any value
    // outside the enum.
    case Kind::functionCall:
        break;
    }
    return {{QLatin1String("functionCall"),
             QJsonObject{{nameKey, name}, {QLatin1String("args"), jsonObject}}}};
}

// A functionCall key wins over a text key. A call without a name goes through requiredString, and
// a call without args gets an empty object. A part with neither key, such as one holding only
// inlineData, becomes other, and its toJson then gives {}.
Part Part::fromJson(const QJsonObject &json) {
    if (const auto call = JsonFields::optionalObject(json, QLatin1String("functionCall"))) {
        Part part;
        part.kind = Kind::functionCall;
        part.name = JsonFields::requiredString(*call, nameKey);
        part.jsonObject =
            JsonFields::optionalObject(*call, QLatin1String("args")).value_or(QJsonObject());
        return part;
    }
    Part part;
    if (const auto text = JsonFields::optionalString(json, textKey))
        part.text = *text;
    else
        part.kind = Kind::other;
    return part;
}

// The role key is written only when a role is set.
QJsonObject Content::toJson() const {
    QJsonArray array;
    for (const Part &part : parts)
        array.append(part.toJson());
    QJsonObject json{{partsKey, array}};
    JsonFields::insertIfPresent(json, roleKey, role);
    return json;
}

// A missing parts array leaves the list empty. Each element is read through toObject, with
// partsKey as the field it names.
Content Content::fromJson(const QJsonObject &json) {
    Content content;
    content.role = JsonFields::optionalString(json, roleKey);
    if (const auto parts = JsonFields::optionalArray(json, partsKey)) {
        for (const QJsonValue &part : *parts)
            content.parts.append(Part::fromJson(JsonFields::toObject(part, partsKey)));
    }
    return content;
}

// A config with neither field set gives {}. The temperature goes through FloatJson rather than
// being inserted as a float directly.
QJsonObject GenerationConfig::toJson() const {
    QJsonObject json;
    if (temperature)
        json.insert(QLatin1String("temperature"), FloatJson::toJson(*temperature));
    JsonFields::insertIfPresent(json, QLatin1String("maxOutputTokens"), maxOutputTokens);
    return json;
}

// `joined` starts with no value, so a first candidate without text parts gives none rather than an
// empty string. For parts [text "Hel", functionCall, text "lo"] the result is "Hello".
std::optional<QString> Response::text() const {
    if (candidates.isEmpty() || !candidates.first().content)
        return std::nullopt;
    std::optional<QString> joined;
    for (const Part &part : candidates.first().content->parts) {
        if (part.kind == Part::Kind::text)
            joined = joined.value_or(QString()) + part.text;
    }
    return joined;
}

// Calls are listed in part order, and only from the first candidate.
QList<FunctionCall> Response::functionCalls() const {
    QList<FunctionCall> calls;
    if (candidates.isEmpty() || !candidates.first().content)
        return calls;
    for (const Part &part : candidates.first().content->parts) {
        if (part.kind == Part::Kind::functionCall)
            calls.append({part.name, part.jsonObject});
    }
    return calls;
}

// The result is none when there is text, no candidate at all, or a function call. Only the finish
// reasons SAFETY and RECITATION count as refusals, so STOP or MAX_TOKENS on an empty reply also
// give none.
std::optional<QString> Response::refusal(bool hasText) const {
    if (hasText || candidates.isEmpty() || !functionCalls().isEmpty())
        return std::nullopt;
    const std::optional<QString> reason = candidates.first().finishReason;
    if (reason == QLatin1String("SAFETY") || reason == QLatin1String("RECITATION"))
        return reason;
    return std::nullopt;
}

std::optional<QString> Response::firstCandidateRole() const {
    if (candidates.isEmpty() || !candidates.first().content)
        return std::nullopt;
    return candidates.first().content->role;
}

QString Response::description() const {
    // For example: "GenerateContentResponse(candidates: 1, role: model, parts: 2, function calls:
    // 1, finish reason: STOP, prompt tokens: 10, candidates tokens: 5)".
    QString text = QStringLiteral("GenerateContentResponse(candidates: %1").arg(candidates.size());
    if (!candidates.isEmpty()) {
        const Candidate &first = candidates.first();
        text += QStringLiteral(", role: %1, parts: %2, function calls: %3, finish reason: %4")
                    .arg(firstCandidateRole().value_or(QStringLiteral("none")))
                    .arg(first.content ? first.content->parts.size() : 0)
                    .arg(functionCalls().size())
                    .arg(first.finishReason.value_or(QStringLiteral("none")));
    }
    if (usageMetadata)
        text += QStringLiteral(", prompt tokens: %1, candidates tokens: %2")
                    .arg(usageMetadata->promptTokenCount)
                    .arg(usageMetadata->candidatesTokenCount);
    return text + QLatin1Char(')');
}

// Every top-level field is optional. A usageMetadata object that lacks a count gets 0 for it, and
// each candidates element is read through toObject.
Response Response::fromJson(const QJsonObject &json) {
    Response response;
    if (const auto candidates = JsonFields::optionalArray(json, QLatin1String("candidates"))) {
        for (const QJsonValue &value : *candidates) {
            const QJsonObject object = JsonFields::toObject(value, QStringLiteral("candidates"));
            Candidate candidate;
            if (const auto content = JsonFields::optionalObject(object, QLatin1String("content")))
                candidate.content = Content::fromJson(*content);
            candidate.finishReason =
                JsonFields::optionalString(object, QLatin1String("finishReason"));
            response.candidates.append(candidate);
        }
    }
    if (const auto feedback = JsonFields::optionalObject(json, QLatin1String("promptFeedback")))
        response.blockReason = JsonFields::optionalString(*feedback, QLatin1String("blockReason"));
    if (const auto usage = JsonFields::optionalObject(json, QLatin1String("usageMetadata"))) {
        response.usageMetadata = UsageMetadata{
            JsonFields::optionalInt64(*usage, QLatin1String("promptTokenCount")).value_or(0),
            JsonFields::optionalInt64(*usage, QLatin1String("candidatesTokenCount")).value_or(0)};
    }
    return response;
}

} // namespace Gemini
