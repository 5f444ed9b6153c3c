#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// JSON text in the form the system's JSON encoder writes it, which is also the text that token
// counts are taken of: compact (no spaces or line breaks), the quotation mark, the backslash and
// the solidus escaped with a backslash ("/" becomes "\/"), the control characters escaped
// (\b \f \n \r \t, the others as \u00xx), every other character written as UTF-8 unescaped.
//
// Qt's compact writer leaves the solidus alone ("a/b" costs one token less there), hence this
// writer.
namespace JsonText {

// Appends text as a JSON string, quotes included.
void appendString(QByteArray &out, QStringView text);

QByteArray string(QStringView text);
// A JSON string, or null for an absent text.
QByteArray optionalString(const std::optional<QString> &text);
// A JSON array of strings and nulls: ["a",null,"b"].
QByteArray stringArray(const QList<std::optional<QString>> &texts);

// Any JSON value. Numbers: whole values up to 2^53 without a fraction ("3", not "3.0"), others
// in the shortest form that reads back the same; non-finite numbers are written as null. Object
// members come in the order a QJsonObject keeps (sorted by key).
QByteArray write(const QJsonValue &value);

} // namespace JsonText
