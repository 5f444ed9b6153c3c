#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// The values of our small client for Google's generative-language (Gemini) REST API: what a
// request is built from and what a reply is read into. Only what the Google chat service uses is
// modelled; the JSON forms are the API's camelCase wire forms.
namespace Gemini {

enum class SchemaType { STRING, NUMBER, INTEGER, BOOLEAN, ARRAY, OBJECT };

QString rawValue(SchemaType type);

// The schema of one function parameter.
struct Schema {
    SchemaType type = SchemaType::STRING;
    std::optional<QString> format;
    std::optional<QString> description;
    std::optional<bool> nullable;
    std::optional<QList<QString>> enumValues;
    std::shared_ptr<const Schema> items; // the element schema of an array
    std::shared_ptr<const QMap<QString, Schema>> properties;
    std::optional<QList<QString>> required;

    QJsonObject toJson() const;
};

// A function the model may call; its properties are wrapped in one object schema.
struct FunctionDeclaration {
    QString name;
    QString description;
    QMap<QString, Schema> properties;
    std::optional<QList<QString>> required;

    QJsonObject toJson() const;
};

struct Tool {
    QList<FunctionDeclaration> functionDeclarations;

    QJsonObject toJson() const;
};

struct FunctionCall {
    QString name;
    QJsonObject args;
};

// One part of a content: a text, inline data, a function response (sent) or a function call
// (received); `other` stands for a received part of a kind this client does not read.
struct Part {
    enum class Kind { text, inlineData, functionResponse, functionCall, other };

    Kind kind = Kind::text;
    QString text;           // text
    QString mimeType;       // inline data
    QByteArray data;        // inline data
    QString name;           // function response and call
    QJsonObject jsonObject; // function response's response, function call's args

    static Part makeText(QString text);
    static Part makeInlineData(QString mimeType, QByteArray data);
    static Part makeFunctionResponse(QString name, QJsonObject response);
    static Part makeFunctionCall(QString name, QJsonObject args);

    QJsonObject toJson() const;
    // Throws DecodingError.
    static Part fromJson(const QJsonObject &json);
};

struct Content {
    std::optional<QString> role;
    QList<Part> parts;

    QJsonObject toJson() const;
    static Content fromJson(const QJsonObject &json);
};

// Temperature and output limit, nothing else.
struct GenerationConfig {
    std::optional<float> temperature;
    std::optional<qint64> maxOutputTokens;

    bool isEmpty() const { return !temperature && !maxOutputTokens; }
    QJsonObject toJson() const;
};

struct RequestOptions {
    std::chrono::seconds timeout{300};
    QString apiVersion = QStringLiteral("v1beta");
};

struct UsageMetadata {
    qint64 promptTokenCount = 0;
    qint64 candidatesTokenCount = 0;
};

struct Candidate {
    std::optional<Content> content;
    std::optional<QString> finishReason;
};

// One whole reply, or one partial reply of a stream.
struct Response {
    QList<Candidate> candidates;
    std::optional<UsageMetadata> usageMetadata;
    std::optional<QString> blockReason; // promptFeedback.blockReason: the prompt was refused

    // The text parts of the first candidate, joined; none without a candidate or a text part.
    std::optional<QString> text() const;
    // The function calls of the first candidate, in order.
    QList<FunctionCall> functionCalls() const;
    // The role of the first candidate's content.
    std::optional<QString> firstCandidateRole() const;
    // The reason the first candidate ended without a reply for safety or recitation, none
    // otherwise; `hasText` tells whether the reply holds text (a stream: any piece so far).
    std::optional<QString> refusal(bool hasText) const;
    // A one-line summary for the log: counts and kinds only, never the reply's own text.
    QString description() const;

    // Throws DecodingError.
    static Response fromJson(const QJsonObject &json);
};

} // namespace Gemini
