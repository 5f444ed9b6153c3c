#pragma once

#include <QString>

// The readable text of an HTML document, as a page tool hands it to a model: scripts, styles and
// hidden elements left out, entities decoded, runs of white space collapsed to one space, block
// elements on lines of their own, the whole trimmed.
namespace HtmlText {

QString documentText(const QString &html);

// Removes every `<script ...>...</script>` element as the page tools always have: case-sensitive,
// across line breaks, shortest match. A "SCRIPT" in capitals or an unclosed one stays.
QString removeScripts(const QString &html);

} // namespace HtmlText
