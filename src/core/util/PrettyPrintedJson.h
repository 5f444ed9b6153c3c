#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Bytes holding a JSON object or array, written again indented for a log line; none when the
// bytes do not parse (a bare scalar at the top level does not). Never throws.
std::optional<QString> prettyPrintedJSONString(const QByteArray &bytes);
