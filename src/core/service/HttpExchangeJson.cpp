/*
 * Converts the keys of one JSON record between camelCase and snake_case, and writes objects out as
 * compact or indented JSON text. toSnakeCase and fromSnakeCase each work on a single key.
 * snakeCaseKeys and camelCaseKeys apply them to the top-level keys of an object only, and pass
 * nested values through untouched.
 */
#include "core/service/HttpExchangeJson.h"

#include <QJsonDocument>

namespace HttpExchangeJson {

QString toSnakeCase(const QString &key) {
    QString result;
    result.reserve(key.size() + 4);
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key.at(i);
        // Because of i > 0, a leading capital never gets an underscore. In "toolCallID", 'I'
        // follows the lower-case 'l' and gets one, while 'D' follows 'I' with nothing after it and
        // gets none, giving "tool_call_id".
        if (c.isUpper() && i > 0) {
            const QChar previous = key.at(i - 1);
            // Digits count as lower case, so "v2Model" becomes "v2_model".
            const bool afterLower = previous.isLower() || previous.isDigit();
            // In "URLRequest", the 'R' at index 3 follows the upper-case 'L' and comes before the
            // lower-case 'e', so it starts a word and the result is "url_request".
            const bool endsUpperRun =
                previous.isUpper() && i + 1 < key.size() && key.at(i + 1).isLower();
            if (afterLower || endsUpperRun)
                result += QLatin1Char('_');
        }
        result += c.toLower();
    }
    return result;
}

QString fromSnakeCase(const QString &key) {
    qsizetype first = 0;
    while (first < key.size() && key.at(first) == QLatin1Char('_'))
        ++first;
    // A key made only of underscores, or an empty key, comes back unchanged.
    if (first == key.size())
        return key;
    qsizetype last = key.size() - 1;
    while (last > first && key.at(last) == QLatin1Char('_'))
        --last;
    const QStringView inner = QStringView(key).sliced(first, last - first + 1);
    if (!inner.contains(QLatin1Char('_')))
        return key;
    QString result = key.left(first);
    bool firstWord = true;
    // SkipEmptyParts merges runs of underscores, so "a__b" becomes "aB". It also keeps every word
    // non-empty, which first(1) below relies on.
    for (const QStringView word : inner.split(QLatin1Char('_'), Qt::SkipEmptyParts)) {
        if (firstWord) {
            result += word.toString().toLower();
            firstWord = false;
        } else {
            result += word.first(1).toString().toUpper() + word.sliced(1).toString().toLower();
        }
    }
    // The outer underscores are put back: with "_foo_bar_", first is 1 and last is 7, so the
    // result is "_" + "fooBar" + "_".
    return result + key.mid(last + 1);
}

QJsonObject snakeCaseKeys(const QJsonObject &record) {
    QJsonObject result;
    // Two keys that convert to the same name collide, and the one later in the object's iteration
    // order overwrites the earlier.
    for (auto it = record.begin(); it != record.end(); ++it)
        result.insert(toSnakeCase(it.key()), it.value());
    return result;
}

QJsonObject camelCaseKeys(const QJsonObject &record) {
    // Most keys of a reply have no underscore; leave such a record untouched.
    bool any = false;
    for (auto it = record.begin(); it != record.end() && !any; ++it)
        any = it.key().contains(QLatin1Char('_'));
    if (!any)
        return record;
    QJsonObject result;
    for (auto it = record.begin(); it != record.end(); ++it)
        result.insert(fromSnakeCase(it.key()), it.value());
    return result;
}

QByteArray compact(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray pretty(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace HttpExchangeJson
