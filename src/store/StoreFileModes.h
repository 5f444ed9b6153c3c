#pragma once

#include <QLatin1StringView>
#include <QString>

// What others may do with the data folder and the store's files, looked at and taken away
// without ever closing a descriptor of a file SQLite has open in this process (a close drops
// every lock SQLite holds on that file here).
namespace StoreFileModes {

enum class Kind { folder, file };

// The files SQLite keeps beside the store while it is open: the log and the log's index.
inline const QLatin1StringView sideFiles[] = {QLatin1StringView("-wal"), QLatin1StringView("-shm")};

// Takes from the folder or file at `path` what others may do with it, following no link and
// changing nothing of another kind; whether the path holds that kind.
bool keepPrivate(const QString &path, Kind kind);

// Whether the store file at `path`, or a file beside it, lets others in; by name alone.
bool sharedWithOthers(const QString &path);

// Whether a descriptor of this process is open on the file at `path`.
bool openInThisProcess(const QString &path);

} // namespace StoreFileModes
