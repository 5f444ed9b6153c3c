#pragma once

#include <QString>

class ChatDocument;

// The text of a knowledge document: how a file is cut into chunks, and how the document reads
// back as that file.
class DocumentText final {
public:
    // The separator a file's text is cut at: a line feed for PDF and CSV files, whose lines are
    // their rows, a blank for every other file. Read from what follows the last dot of the path,
    // in any case.
    static QString separatorFor(const QString &path);

    // The text the document's chunks were cut from. A document kept before that text was has
    // only its chunks, which left out what separated them: they are joined by the separator of
    // the file wherever neither side of the join is blank already, so words and rows stay apart.
    static QString readBack(const ChatDocument &document);
};
