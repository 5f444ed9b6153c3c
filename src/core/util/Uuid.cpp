/*
 * Formats UUIDs as upper-case hyphenated text without braces.
 */
#include "core/util/Uuid.h"

namespace Uuid {

QString text(const QUuid &uuid) {
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QString newText() {
    return text(QUuid::createUuid());
}

} // namespace Uuid
