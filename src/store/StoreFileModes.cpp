#include "store/StoreFileModes.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StoreFileModes {

namespace {

// What the user alone may do with the data folder and the store file, at most.
constexpr mode_t ownerOnlyFolder = S_IRWXU;
constexpr mode_t ownerOnlyFile = S_IRUSR | S_IWUSR;

} // namespace

// Takes from the folder or file at `path` what others may do with it and what the user alone may
// not, and gives nothing: a folder or file the user made read-only stays read-only. Only what
// stands at the path itself and is of the kind asked for is changed: a link is not followed
// (what it points to is the user's, wherever it is), and a folder where a file is meant to be,
// or anything else, is left as it is. The mode is read and changed through one descriptor, so
// both are of the same thing. Whether the path holds that kind.
// The descriptor is closed after, and a close of any descriptor of a file drops every lock
// SQLite holds on it in this process: a file SQLite has open here is never passed to it.
bool keepPrivate(const QString &path, Kind kind) {
    // Non-blocking: a pipe at the path does not hold up the start.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                      (kind == Kind::folder ? O_DIRECTORY : 0);
    const int descriptor = ::open(QFile::encodeName(path).constData(), flags);
    if (descriptor < 0)
        return false;
    struct stat found {};
    const bool held = ::fstat(descriptor, &found) == 0 &&
                      (kind == Kind::folder ? S_ISDIR(found.st_mode) : S_ISREG(found.st_mode));
    if (held) {
        const mode_t kept =
            found.st_mode & (kind == Kind::folder ? ownerOnlyFolder : ownerOnlyFile);
        if ((found.st_mode & 07777) != kept)
            ::fchmod(descriptor, kept);
    }
    ::close(descriptor);
    return held;
}

// Whether the store file at `path`, or a file SQLite keeps beside it, lets others do what
// keepPrivate() takes from them, or lets the user do more than the store file does. Looked at by
// name alone, with no descriptor opened (and so none closed). A link or anything else at the
// path is not the store's own file, and keeps its mode.
bool sharedWithOthers(const QString &path) {
    const auto loose = [](const QString &file) {
        struct stat found {};
        return ::lstat(QFile::encodeName(file).constData(), &found) == 0 &&
               S_ISREG(found.st_mode) && (found.st_mode & 07777) != (found.st_mode & ownerOnlyFile);
    };
    struct stat store {};
    if (::lstat(QFile::encodeName(path).constData(), &store) != 0 || !S_ISREG(store.st_mode))
        return false;
    if (loose(path))
        return true;
    for (const QLatin1StringView side : sideFiles)
        if (loose(path + side))
            return true;
    return false;
}

// Whether a descriptor of this process is open on the file at `path`: another connection of the
// process has it open (another store on the same file), or SQLite keeps the descriptor of a
// connection that closed while another one held a lock on the file. Looked
// at through the descriptors' entries under /proc, with none of them opened; where those cannot
// be read, the file is taken to be open.
bool openInThisProcess(const QString &path) {
    struct stat file {};
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return false;
    DIR *descriptors = ::opendir("/proc/self/fd");
    if (!descriptors)
        return true;
    bool found = false;
    while (const dirent *entry = ::readdir(descriptors)) {
        struct stat open {};
        if (entry->d_name[0] != '.' &&
            ::fstatat(::dirfd(descriptors), entry->d_name, &open, 0) == 0 &&
            open.st_dev == file.st_dev && open.st_ino == file.st_ino) {
            found = true;
            break;
        }
    }
    ::closedir(descriptors);
    return found;
}

} // namespace StoreFileModes
