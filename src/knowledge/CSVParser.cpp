#include "knowledge/CSVParser.h"

#include <QTextBoundaryFinder>

CSVParser::Table CSVParser::parse(const QString &text) {
    QList<QStringList> lines;
    QStringList row;
    QString field;
    bool quoted = false;
    // One character is one user-perceived character: a carriage return with its line feed, or a
    // comma with a combining mark, is neither a line feed nor a comma.
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = boundaries.toNextBoundary();
        if (end < 0)
            end = text.size();
        const QStringView character = QStringView(text).mid(start, end - start);
        start = end;
        if (character == u"\"") {
            quoted = !quoted;
        } else if (character == u"," && !quoted) {
            row.append(field);
            field.clear();
        } else if (character == u"\n" && !quoted) {
            row.append(field);
            field.clear();
            lines.append(row);
            row.clear();
        } else {
            field += character;
        }
    }
    row.append(field);
    lines.append(row);
    Table table;
    table.header = lines.takeFirst();
    table.rows = lines;
    return table;
}
