#pragma once

#include <QString>

class QFile;

#include <exception>
#include <optional>

// Turns a file into text: the text layer of a PDF, or the file read as text. Synchronous and
// stateless; callers run it on the thread pool.
class FileParser final {
public:
    // Absent for an absent path, for a PDF that cannot be opened or has no text. Throws when a
    // file of another type cannot be read or decoded as text, and "Unsupported file type." for
    // anything but a regular file (a folder, FIFO, socket or device), which is never opened.
    static std::optional<QString> parse(const std::optional<QString> &path);

    // Thrown by the bounded parse for a file whose text would be longer than allowed.
    class TooLarge final : public std::exception {
    public:
        const char *what() const noexcept override { return "file text too large"; }
    };

    // parse, for a caller that takes no text of more than `maxTextBytes` UTF-8 bytes: a file
    // other than a PDF whose size alone proves its text longer (by the most bytes one character
    // of its encoding takes in the file) throws TooLarge before anything is read, and no more
    // is read than such a text can take.
    static std::optional<QString> parse(const std::optional<QString> &path, qint64 maxTextBytes);

    // Decodes file bytes by their byte-order mark, else as UTF-8, else as Latin-1 when they look
    // like text; absent when they are binary (a NUL byte without a byte-order mark) or not text
    // in any of those encodings.
    static std::optional<QString> decodeText(const QByteArray &data);

private:
    static std::optional<QString> pdfText(QFile &file);
};
