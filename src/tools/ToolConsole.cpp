/*
 * Writes each line as UTF-8 to standard output and flushes at once.
 */
#include "tools/ToolConsole.h"

#include <cstdio>

void ToolConsole::printLine(const QString &line) {
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
