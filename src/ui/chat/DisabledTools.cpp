/*
 * Each helper takes the list by value and returns the changed copy, so the caller's list changes
 * only when the caller stores the result.
 */
#include "ui/chat/DisabledTools.h"

namespace DisabledTools {

bool isOn(const QStringList &disabledTools, const QString &id) {
    return !disabledTools.contains(id);
}

QStringList switchedOff(QStringList disabledTools, const QString &id) {
    // Switching "x" off twice still leaves a single copy.
    if (!disabledTools.contains(id))
        disabledTools.append(id);
    return disabledTools;
}

QStringList switchedOn(QStringList disabledTools, const QString &id) {
    // Removes every copy, so a list holding duplicates still ends with the tool on.
    disabledTools.removeAll(id);
    return disabledTools;
}

bool requiresEmbeddings(const QString &typeName) {
    return typeName == QLatin1String("SearchDocumentsFunction") ||
           typeName == QLatin1String("ExtractURLContent");
}

} // namespace DisabledTools
