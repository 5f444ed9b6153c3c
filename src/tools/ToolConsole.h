#pragma once

#include <QString>

// The diagnostic lines of the tools and the tool rounds, one whole line each on standard output.
namespace ToolConsole {

void printLine(const QString &line);

} // namespace ToolConsole
