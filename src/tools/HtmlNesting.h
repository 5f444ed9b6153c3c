#pragma once

#include <QByteArray>

// Bounds the work an HTML parser does on markup from outside. The parser's cost per tag grows
// with the number of elements open at that point, and its clean-up recurses once per level, so
// deep or unclosed nesting makes a page of a few megabytes take minutes, gigabytes, or the
// thread's whole stack; each element also costs the parser a few hundred bytes. This pre-pass
// follows the nesting of the UTF-8 markup with the parser's own main rules and leaves out every
// start tag that would open an element deeper than `maximumDepth`, together with its end tag,
// every attribute of a tag beyond `maximumAttributes`, and every tag and comment beyond the
// first `maximumTags` (past that point only the text passes). Text, comments and the tags
// within the bounds pass unchanged but for names: the formatting elements (b, i, a, font, ...)
// and the SVG and MathML roots reach the parser renamed to elements it does not know, since it
// opens formatting elements again after they were closed and reads foreign content by rules of
// its own. A page within the bounds reads as before; deeper or later markup keeps its text, only
// without its elements.
//
// Where the rules are in doubt (the parser may or may not have closed an element) the pre-pass
// keeps the element counted but no longer lets an end tag close it, so that the parser's nesting
// stays within a small multiple of the bound.
namespace HtmlNesting {

inline constexpr int maximumDepth = 256;
inline constexpr int maximumAttributes = 32;
inline constexpr qsizetype maximumTags = 250'000;

QByteArray bounded(const QByteArray &utf8, int depth = maximumDepth,
                   int attributes = maximumAttributes);

} // namespace HtmlNesting
