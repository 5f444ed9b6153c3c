#pragma once

#include <QString>

#include <optional>

class QFile;

// Opens a file the user or the model named for reading, only when it is a regular file. A FIFO
// would block the reading thread until some other program writes into it, a device may never
// end, and a socket cannot be read at all: each is refused as a folder is, before it is opened.
// The check is made again on the open descriptor, so a file swapped for a FIFO in between is
// refused too, and the open itself never waits.
namespace RegularFile {

// The refusal for anything that is not a regular file.
inline constexpr char unsupported[] = "Unsupported file type.";

// Opens `file` read-only on `path`. On failure `file` stays closed and the reason comes back:
// `unsupported` for a folder, FIFO, socket or device, the system's words for any other failure
// (a missing file, no permission).
std::optional<QString> openForReading(QFile &file, const QString &path);

// Whether `path` names a regular file (after links), without opening it.
bool isRegular(const QString &path);

// The system's words for an errno value ("No space left on device").
QString systemError(int error);

} // namespace RegularFile
