#include "markdown/MarkdownText.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace Markdown::detail {

namespace {

// (*ANY): ".", "^" and "$" treat every Unicode line terminator as one, as the expressions were
// written for. (*LIMIT_MATCH): a pathological text ends the matching instead of the program.
const QString kPrefix = QStringLiteral("(*ANY)(*LIMIT_MATCH=5000000)");

const QRegularExpression &compiled(const QString &pattern) {
    // One compiled copy per thread: matching never shares mutable state between parses.
    thread_local QHash<QString, QRegularExpression> cache;
    auto it = cache.find(pattern);
    if (it == cache.end()) {
        QRegularExpression expression(kPrefix + pattern);
        if (!expression.isValid())
            qFatal("segmenter expression does not compile: %s",
                   qPrintable(expression.errorString()));
        it = cache.insert(pattern, expression);
    }
    return *it;
}

// The expressions match only well-formed UTF-16: a single surrogate without its partner makes
// the whole match fail, so a text ending in half a pair would lose every fence and table, and
// the stream, which matches only the text after its last closed fence, would disagree with the
// whole parse. They run over a copy in which each such surrogate stands as U+FFFD: one code unit
// for one, so every position is that of the text itself.
QString matchable(const QString &text) {
    QString copy;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!c.isSurrogate())
            continue;
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (copy.isNull())
            copy = text;
        copy[i] = QChar::ReplacementCharacter;
    }
    return copy.isNull() ? text : copy;
}

QList<Range> wholeMatches(const QRegularExpression &expression, const QString &text) {
    QList<Range> ranges;
    auto it = expression.globalMatch(matchable(text));
    while (it.hasNext()) {
        const auto match = it.next();
        ranges.append({match.capturedStart(), match.capturedEnd()});
    }
    return ranges;
}

bool isTrimmable(QChar c) {
    return c.isSpace();
}

} // namespace

bool isCharBoundary(QStringView text, qsizetype position) {
    if (position <= 0 || position >= text.size())
        return true;
    // The hits looked for here always have an ASCII character or a line feed on one side, where
    // the grapheme rules only look at the direct neighbours; a small window is enough.
    const qsizetype from = qMax<qsizetype>(0, position - 3);
    const qsizetype to = qMin(text.size(), position + 3);
    unsigned char buffer[8];
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data() + from, to - from, buffer,
                               sizeof buffer);
    finder.setPosition(position - from);
    return finder.isAtBoundary();
}

qsizetype indexOfChars(QStringView text, QStringView needle, qsizetype from) {
    for (qsizetype at = text.indexOf(needle, from); at >= 0; at = text.indexOf(needle, at + 1)) {
        if (isCharBoundary(text, at) && isCharBoundary(text, at + needle.size()))
            return at;
    }
    return -1;
}

qsizetype lastIndexOfLineFeed(QStringView text) {
    for (qsizetype at = text.lastIndexOf(u'\n'); at >= 0;
         at = at > 0 ? text.lastIndexOf(u'\n', at - 1) : -1) {
        if (isCharBoundary(text, at))
            return at;
    }
    return -1;
}

bool startsWithChars(QStringView text, QStringView needle) {
    return text.startsWith(needle) && isCharBoundary(text, needle.size());
}

bool endsWithChars(QStringView text, QStringView needle) {
    return text.endsWith(needle) && isCharBoundary(text, text.size() - needle.size());
}

bool isShorterThanTwoChars(QStringView text) {
    if (text.size() < 2)
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    return finder.toNextBoundary() >= text.size();
}

QList<QStringView> splitChars(QStringView text, QStringView separator) {
    QList<QStringView> pieces;
    qsizetype from = 0;
    for (qsizetype at = indexOfChars(text, separator, 0); at >= 0;
         at = indexOfChars(text, separator, from)) {
        if (at > from)
            pieces.append(text.sliced(from, at - from));
        from = at + separator.size();
    }
    if (from < text.size())
        pieces.append(text.sliced(from));
    return pieces;
}

QStringView trimmed(QStringView text) {
    qsizetype start = 0;
    while (start < text.size() && isTrimmable(text[start]))
        ++start;
    return trimmedEnd(text.sliced(start));
}

QStringView trimmedEnd(QStringView text) {
    qsizetype end = text.size();
    while (end > 0 && isTrimmable(text[end - 1]))
        --end;
    return text.first(end);
}

QList<Range> fenceRegions(QStringView text) {
    QList<Range> regions;
    const QStringView fence = u"```";
    qsizetype from = 0;
    while (true) {
        const qsizetype open = text.indexOf(fence, from);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(fence, open + 3);
        if (close < 0) {
            regions.append({open, text.size()});
            break;
        }
        regions.append({open, close + 3});
        from = close + 3;
    }
    return regions;
}

QString rewriteHeadings(const QString &text, QList<qsizetype> *rewrites) {
    if (!text.contains(QLatin1String("### ")))
        return text;
    const QList<Range> fences = fenceRegions(text);
    QString out;
    out.reserve(text.size() + 64);
    qsizetype copied = 0;
    qsizetype fence = 0;
    auto it = compiled(QStringLiteral("### (.*?)\\n")).globalMatch(matchable(text));
    while (it.hasNext()) {
        const auto match = it.next();
        const qsizetype start = match.capturedStart();
        const qsizetype end = match.capturedEnd();
        while (fence < fences.size() && fences[fence].end <= start)
            ++fence;
        if (fence < fences.size() && fences[fence].start < end)
            continue; // inside or across a fence: the code stays as written
        out.append(QStringView(text).sliced(copied, start - copied));
        out.append(QLatin1String("**"));
        out.append(QStringView(text).sliced(match.capturedStart(1), match.capturedLength(1)));
        out.append(QLatin1String("**\n\n"));
        copied = end;
        if (rewrites)
            rewrites->append(start);
    }
    out.append(QStringView(text).sliced(copied));
    return out;
}

QList<Range> codeMatches(const QString &text) {
    if (!text.contains(QLatin1String("```")))
        return {};
    return wholeMatches(compiled(QStringLiteral("```([\\s\\S]*?)```")), text);
}

QList<Range> tableMatches(const QString &text, bool startIsLineStart) {
    if (!text.startsWith(u'|') && !text.contains(QLatin1String("\n|")))
        return {};
    // A table begins at the start of a line: after a line feed, or at the start of the text
    // when that is the start of a line. The rest is the table expression with atomic groups
    // and possessive repeats. A row ends at its first line terminator, so giving characters back
    // can never make a failed match succeed; the plain lazy form tries every split of every row
    // again and takes exponential time on a table that is not (yet) followed by an empty line.
    static const QString rows = QStringLiteral("\\|(?>.*?\\|).*+\\n\\|[-: ]++\\|.*+\\n"
                                               "(?>\\|(?>.*?\\|).*+\\n)++(?=\\n|$)");
    static const QString anyLine = QStringLiteral("(?:^|(?<=\\n))") + rows;
    static const QString laterLine = QStringLiteral("(?<=\\n)") + rows;
    return wholeMatches(compiled(startIsLineStart ? anyLine : laterLine), text);
}

} // namespace Markdown::detail
