#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class ChatDocument;

// The text of a knowledge document: how a file is cut into chunks, and how the document reads
// back as that file.
class DocumentText final {
public:
    // The separator a file's text is cut at: a line feed for PDF and CSV files, whose lines are
    // their rows, a blank for every other file. Read from what follows the last dot of the path,
    // in any case.
    static QString separatorFor(const QString &path);

    // The text the document's chunks were cut from, read from the store where it stays there;
    // none when it can no longer be read there (the document or the store gone, a failed read).
    // A document kept before that text was has only its chunks (see join).
    static QCoro::Task<std::optional<QString>>
    readBack(std::shared_ptr<const ChatDocument> document);

    // The chunks of the file at `path` as one text. Chunks leave out what separated them: they
    // are joined by the separator of the file wherever neither side of the join is blank
    // already, so words and rows stay apart.
    static QString join(const QString &path, const QStringList &chunks);
};
