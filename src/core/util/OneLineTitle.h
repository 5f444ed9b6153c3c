#pragma once

#include <QString>

namespace OneLineTitle {

// A chat title as a list row or a title bar shows it. Titles are kept as they were written, and a
// model writes them with line feeds and, now and then, bidirectional controls. Shown, a line
// break, with the blanks around it, reads as one space (none at either end), so the title stays
// on its one line; the embedding, override and isolate controls (U+202A to U+202E, U+2066 to
// U+2069) and the direction marks (U+200E, U+200F, U+061C) are left out, so they cannot turn the
// text around them backwards, nor a title that starts with a right-to-left mark set itself
// against the label's side. Everything else, quotes and runs of spaces included, is shown as
// written.
QString shown(const QString &title);

} // namespace OneLineTitle
