#pragma once

#include "core/chat/PersistantChat.h"

#include <QVariant>

// How values are laid out in the store's columns: absent values are NULL, present ones never
// are (an empty text or empty bytes stay present), dates are milliseconds since the epoch,
// value records and lists are JSON text with camelCase keys, vectors little-endian doubles.
namespace StoreCoding {

QVariant text(const QString &value);
QVariant text(const std::optional<QString> &value);
QVariant bytes(const QByteArray &value);
QVariant bytes(const std::optional<QByteArray> &value);
QVariant integer(const std::optional<qint64> &value);
QVariant date(const QDateTime &value);
QVariant date(const std::optional<QDateTime> &value);
QVariant usage(const std::optional<PersistantChat::Usage> &value);
QVariant list(const QStringList &value);
QVariant vector(const QList<double> &value);

std::optional<QString> optionalText(const QVariant &column);
std::optional<QByteArray> optionalBytes(const QVariant &column);
std::optional<qint64> optionalInteger(const QVariant &column);
QDateTime dateValue(const QVariant &column);
std::optional<QDateTime> optionalDate(const QVariant &column);
std::optional<PersistantChat::Usage> optionalUsage(const QVariant &column);
QStringList stringList(const QVariant &column);
QList<double> doubles(const QVariant &column);

} // namespace StoreCoding
