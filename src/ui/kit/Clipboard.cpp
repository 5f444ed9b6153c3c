/*
 * Copies text to the application clipboard, clearing its earlier contents first.
 */
#include "ui/kit/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace Clipboard {

void copy(const QString &text) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

} // namespace Clipboard
