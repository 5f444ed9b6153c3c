#pragma once

#include <QString>
#include <QUuid>

namespace Uuid {

// The 36-character hyphenated form in upper case, the form every identifier of ours is stored and
// compared in (QUuid writes lower case).
QString text(const QUuid &uuid);

// A new random identifier in that form.
QString newText();

} // namespace Uuid
