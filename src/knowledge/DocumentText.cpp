#include "knowledge/DocumentText.h"

#include "core/chat/ChatDocument.h"

#include <QLatin1Char>

QString DocumentText::separatorFor(const QString &path) {
    const QString extension = path.split(QLatin1Char('.')).constLast().toLower();
    return extension == u"pdf" || extension == u"csv" ? QStringLiteral("\n") : QStringLiteral(" ");
}

QString DocumentText::readBack(const ChatDocument &document) {
    if (const std::optional<QString> text = document.text())
        return *text;
    const QString separator = separatorFor(document.path());
    QString joined;
    for (const ChatDocument::Embedding &chunk : document.embeddings()) {
        // Chunks of the earliest versions begin with their line feed; nothing is missing there.
        if (!joined.isEmpty() && !chunk.text.isEmpty() && !joined.back().isSpace() &&
            !chunk.text.front().isSpace())
            joined += separator;
        joined += chunk.text;
    }
    return joined;
}
