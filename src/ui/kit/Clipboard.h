#pragma once

#include <QString>

// Copying text: the clipboard is cleared, then holds the text as plain text.
namespace Clipboard {
void copy(const QString &text);
}
