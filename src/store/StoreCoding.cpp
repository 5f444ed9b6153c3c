/*
 * Converts between the app's values and the QVariants bound to, or read from, the store's columns.
 * Writers turn an absent optional into a typed null and keep empty text or bytes present. Readers
 * turn NULL back into nullopt and otherwise decode JSON text, epoch milliseconds or packed
 * little-endian doubles. Writers pair with readers: text/optionalText, date/optionalDate,
 * usage/optionalUsage, list/stringList, vector/doubles.
 */
#include "store/StoreCoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

namespace StoreCoding {

namespace {

// A null QVariant that still carries type T, so the NULL bound for an absent value keeps the
// column's type.
template<typename T> QVariant null() {
    return QVariant(QMetaType::fromType<T>());
}

// Qt binds a null QString or QByteArray as SQL NULL; a present value must stay present.
QString nonNull(const QString &value) {
    return value.isNull() ? QStringLiteral("") : value;
}
QByteArray nonNull(const QByteArray &value) {
    return value.isNull() ? QByteArray("") : value;
}

} // namespace

QVariant text(const QString &value) {
    return nonNull(value);
}
QVariant text(const std::optional<QString> &value) {
    return value ? text(*value) : null<QString>();
}
QVariant bytes(const QByteArray &value) {
    return nonNull(value);
}
QVariant bytes(const std::optional<QByteArray> &value) {
    return value ? bytes(*value) : null<QByteArray>();
}
QVariant integer(const std::optional<qint64> &value) {
    return value ? QVariant(*value) : null<qint64>();
}
// An invalid date is stored as NULL, the same as an absent one, so optionalDate reads it back as
// nullopt.
QVariant date(const QDateTime &value) {
    return value.isValid() ? QVariant(value.toMSecsSinceEpoch()) : null<qint64>();
}
QVariant date(const std::optional<QDateTime> &value) {
    return value ? date(*value) : null<qint64>();
}

// Only counts that are set become keys: a Usage with neither stores "{}" rather than NULL, and
// reads back as a present Usage with both counts absent.
QVariant usage(const std::optional<PersistantChat::Usage> &value) {
    if (!value)
        return null<QString>();
    QJsonObject object;
    if (value->inputTokens)
        object.insert(QStringLiteral("inputTokens"), *value->inputTokens);
    if (value->outputTokens)
        object.insert(QStringLiteral("outputTokens"), *value->outputTokens);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QVariant list(const QStringList &value) {
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(value)).toJson(QJsonDocument::Compact));
}

// Eight bytes per number, in list order; two values make 16 bytes. An empty list gives empty but
// non-null bytes.
QVariant vector(const QList<double> &value) {
    QByteArray out(value.size() * qsizetype(sizeof(double)), Qt::Uninitialized);
    char *cursor = out.data();
    for (double number : value) {
        qToLittleEndian(number, cursor);
        cursor += sizeof(double);
    }
    return nonNull(out);
}

std::optional<QString> optionalText(const QVariant &column) {
    if (column.isNull())
        return std::nullopt;
    return nonNull(column.toString());
}

std::optional<QByteArray> optionalBytes(const QVariant &column) {
    if (column.isNull())
        return std::nullopt;
    return nonNull(column.toByteArray());
}

std::optional<qint64> optionalInteger(const QVariant &column) {
    if (column.isNull())
        return std::nullopt;
    return column.toLongLong();
}

QDateTime dateValue(const QVariant &column) {
    // In UTC: a local time costs a time-zone lookup per value, which dominates loading a long chat.
    return QDateTime::fromMSecsSinceEpoch(column.toLongLong(), Qt::UTC);
}

std::optional<QDateTime> optionalDate(const QVariant &column) {
    if (column.isNull())
        return std::nullopt;
    return dateValue(column);
}

std::optional<PersistantChat::Usage> optionalUsage(const QVariant &column) {
    if (column.isNull())
        return std::nullopt;
    // Text that is not a JSON object parses to an empty object, so it reads as a Usage with no
    // counts instead of failing.
    const QJsonObject object = QJsonDocument::fromJson(column.toString().toUtf8()).object();
    PersistantChat::Usage usage;
    if (object.contains(u"inputTokens"))
        usage.inputTokens = object.value(u"inputTokens").toInteger();
    if (object.contains(u"outputTokens"))
        usage.outputTokens = object.value(u"outputTokens").toInteger();
    return usage;
}

QStringList stringList(const QVariant &column) {
    QStringList out;
    // Shortcut for the memory_messages and related_message_ids column default '[]', which skips
    // the JSON parse.
    if (column.toString() == QLatin1String("[]"))
        return out;
    const QJsonArray array = QJsonDocument::fromJson(column.toString().toUtf8()).array();
    out.reserve(array.size());
    for (const QJsonValue &value : array)
        out.append(value.toString());
    return out;
}

// Whole doubles only: 20 bytes give a count of 2, and the last 4 bytes are ignored.
QList<double> doubles(const QVariant &column) {
    const QByteArray raw = column.toByteArray();
    const qsizetype count = raw.size() / qsizetype(sizeof(double));
    QList<double> out;
    out.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        out.append(qFromLittleEndian<double>(raw.constData() + i * qsizetype(sizeof(double))));
    return out;
}

} // namespace StoreCoding
