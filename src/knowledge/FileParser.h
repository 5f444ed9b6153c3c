#pragma once

#include <QString>

#include <optional>

// Turns a file into text: the text layer of a PDF, or the file read as text. Synchronous and
// stateless; callers run it on the thread pool.
class FileParser final {
public:
    // Absent for an absent path, for a PDF that cannot be opened or has no text. Throws when a
    // file of another type cannot be read or decoded as text.
    static std::optional<QString> parse(const std::optional<QString> &path);

    // Decodes file bytes by their byte-order mark, else as UTF-8, else as Latin-1 when they look
    // like text; absent when they are binary (a NUL byte without a byte-order mark) or not text
    // in any of those encodings.
    static std::optional<QString> decodeText(const QByteArray &data);

private:
    static std::optional<QString> pdfText(const QString &path);
};
