#pragma once

#include <QStringList>

class QFont;

// A text broken into the lines a chat list row shows: at word boundaries where it can be, anywhere
// in a word wider than the line, at most `maxLines` lines, the last one ending with "…" when the
// text goes on. Only as much of the text is laid out as those lines hold (a longer part is taken
// only while the lines are not yet full), so a title of thousands of characters, or one word of
// them, costs what its shown lines cost.
struct WrappedLines {
    QStringList lines;
    // Each line's width, so that it can be drawn where it goes without laying it out again.
    QList<qreal> widths;
    // How many characters from the text's start were laid out to find the lines.
    qsizetype laidOut = 0;

    static WrappedLines of(const QString &text, const QFont &font, int width, int maxLines);
    // A guess, made without laying anything out, at how many lines `characters` of text take at
    // `width`: from 1 (none for an empty text) up to `maxLines`.
    static int estimate(qsizetype characters, int averageCharWidth, int width, int maxLines);
};
