#include "app/WrappedLines.h"

#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>
#include <utility>

namespace {

// Characters laid out for a line at most: far more than a row's line holds, so a cut text is never
// seen short, while a text of combining marks or other zero-width characters stays bounded.
constexpr qsizetype charactersPerLine = 256;

// The blanks a line breaks at take no room: they are not drawn, so not cut either.
QString withoutTrailingBlanks(QString line) {
    while (!line.isEmpty() && line.back().isSpace())
        line.chop(1);
    return line;
}

} // namespace

WrappedLines WrappedLines::of(const QString &text, const QFont &font, int width, int maxLines) {
    WrappedLines wrapped;
    if (text.isEmpty() || maxLines < 1)
        return wrapped;
    width = std::max(1, width);
    const QFontMetrics metrics(font);
    const qsizetype cap = std::min(text.size(), maxLines * charactersPerLine);
    // First about twice what the lines hold of average characters; a text of narrower ones is laid
    // out again from a part twice as long, until the lines are full.
    const qsizetype perLine = std::max(8, 2 * width / std::max(1, metrics.averageCharWidth()));
    qsizetype part = std::min(cap, maxLines * perLine);
    for (;;) {
        // A character outside the basic plane stays whole.
        if (part < text.size() && text.at(part - 1).isHighSurrogate())
            ++part;
        wrapped.laidOut = part;
        // Most titles fit on their one line.
        if (part == text.size()) {
            const qreal advance = QFontMetricsF(font).horizontalAdvance(text);
            if (qRound(advance) <= width) {
                wrapped.lines = {text};
                wrapped.widths = {advance};
                return wrapped;
            }
        }
        const QString laidOut = text.left(part);
        QTextLayout layout(laidOut, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        // Each line as where it starts and how long it is; one line past the shown ones tells that
        // the part held them all, so no later character could have moved a break among them.
        struct Line {
            qsizetype start;
            qsizetype length;
            qreal width;
        };
        QList<Line> lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid() && lines.size() <= maxLines;
             line = layout.createLine()) {
            line.setLineWidth(width);
            lines.append({line.textStart(), line.textLength(), line.naturalTextWidth()});
        }
        layout.endLayout();
        const bool more = lines.size() > maxLines;
        if (!more && part < cap) {
            part = std::min(cap, 2 * part);
            continue;
        }
        const bool cut = more || part < text.size();
        const int shown = std::min(maxLines, int(lines.size()));
        for (int i = 0; i < shown; ++i) {
            if (i + 1 < shown || !cut) {
                wrapped.lines.append(
                    withoutTrailingBlanks(laidOut.mid(lines[i].start, lines[i].length)));
                wrapped.widths.append(lines[i].width);
                continue;
            }
            // The last line ends with "…": of the rest, a few lines' worth is enough to fill it.
            QString rest = laidOut.mid(lines[i].start);
            if (!more || rest.size() > 2 * perLine) {
                rest.truncate(std::min(rest.size(), 2 * perLine));
                if (rest.size() > 0 && rest.back().isHighSurrogate())
                    rest.chop(1);
                rest += QChar(0x2026);
            }
            wrapped.lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            wrapped.widths.append(QFontMetricsF(font).horizontalAdvance(wrapped.lines.last()));
        }
        return wrapped;
    }
}

int WrappedLines::estimate(qsizetype characters, int averageCharWidth, int width, int maxLines) {
    if (characters <= 0)
        return 0;
    const qsizetype perLine = std::max(1, std::max(1, width) / std::max(1, averageCharWidth));
    return int(std::clamp<qsizetype>((characters + perLine - 1) / perLine, 1, maxLines));
}
