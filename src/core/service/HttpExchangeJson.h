#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// Provider wire records go out with their field names in snake_case and come back the same way.
// The conversion applies to the keys of one record object at a time, never to the keys of maps
// nested in it (tool property names, argument names reach the provider exactly as named).
namespace HttpExchangeJson {

// "maxTokens" -> "max_tokens", "toolCallID" -> "tool_call_id", "URLRequest" -> "url_request":
// a word starts at an upper-case letter after a lower-case one, and before the last letter of an
// upper-case run that a lower-case letter follows; words are lower-cased and joined by "_".
QString toSnakeCase(const QString &key);

// "prompt_tokens" -> "promptTokens", "tool_call_id" -> "toolCallId": underscores between words
// go and each word after the first is capitalised (the rest of it lower-cased); leading and
// trailing underscores stay; a key without an inner underscore is left as it is, so
// "toolCallID" stays "toolCallID".
QString fromSnakeCase(const QString &key);

// The same record with every key converted; nested values are left as they are.
QJsonObject snakeCaseKeys(const QJsonObject &record);
QJsonObject camelCaseKeys(const QJsonObject &record);

// The records of a list, each by its toJson().
template<typename T> QJsonArray toJsonArray(const QList<T> &records) {
    QJsonArray array;
    for (const T &record : records)
        array.append(record.toJson());
    return array;
}

// Compact JSON text of an object.
QByteArray compact(const QJsonObject &object);
// Pretty-printed JSON text of an object.
QByteArray pretty(const QJsonObject &object);

} // namespace HttpExchangeJson
