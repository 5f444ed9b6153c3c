#pragma once

#include <QString>

// Token limits as the settings fields show them: decimal text, 0 shown as the empty text.
namespace LimitText {

// 0 gives the empty text; any other value its decimal form.
QString fromValue(qint64 value);
// An optional sign and ASCII digits within the signed 64-bit range; anything else reads as 0.
qint64 toValue(const QString &text);
// "Unlimited (" + limit + ")".
QString prompt(qint64 limit);

} // namespace LimitText
