#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Writes that land whole or not at all. A full disk, a file-size limit or a read-only file make
// the system take fewer bytes than asked, or none, and say so only on the next try: these writes
// keep trying until every byte is in or the system gives its reason, flush and sync, and answer
// with that reason (none on success). What was on disk before a failed write stays as it was.
namespace WholeFileWrite {

// Replaces `path` with `bytes`: written into a temporary file beside it, synced, then renamed over
// the target, so a reader sees the old file or the whole new one, never a cut one.
std::optional<QString> replace(const QString &path, const QByteArray &bytes);

// Adds `bytes` at the end of the existing regular file `path`; a failed append is cut off again,
// so the file keeps exactly what it held. Anything but a regular file is refused unopened.
std::optional<QString> append(const QString &path, const QByteArray &bytes);

} // namespace WholeFileWrite
