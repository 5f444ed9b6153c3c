#include "core/util/WholeFileWrite.h"

#include "core/util/RegularFile.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using RegularFile::systemError;

// Writes every byte to `descriptor`; the errno of the write that failed, 0 on success. A write
// that took only part is followed by one for the rest, which fails with the reason.
int writeAll(int descriptor, const QByteArray &bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(descriptor, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        done += written;
    }
    return 0;
}

} // namespace

std::optional<QString> WholeFileWrite::replace(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    // Unbuffered, so that each write reaches the system here and its failure is seen here:
    // QSaveFile takes a short write, or a flush that fails while it closes, for success.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    const int error = writeAll(file.handle(), bytes);
    if (error != 0) {
        file.cancelWriting();
        return systemError(error);
    }
    // Space a file system only hands out when the data goes to disk fails here, not at write().
    if (::fsync(file.handle()) != 0) {
        const int syncError = errno;
        // Some file systems have nothing to sync; that is no failure of the write.
        if (syncError != EINVAL && syncError != EROFS) {
            file.cancelWriting();
            return systemError(syncError);
        }
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> WholeFileWrite::append(const QString &path, const QByteArray &bytes) {
    if (!RegularFile::isRegular(path)) {
        if (QFile::exists(path))
            return QString::fromLatin1(RegularFile::unsupported);
        return systemError(ENOENT);
    }
    const QByteArray native = QFile::encodeName(path);
    // Without waiting: a FIFO put in the file's place would block a plain open until a reader
    // came.
    int descriptor = -1;
    do
        descriptor =
            ::open(native.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return systemError(errno);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        const int error = errno;
        ::close(descriptor);
        return systemError(error);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return QString::fromLatin1(RegularFile::unsupported);
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0)
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    int error = writeAll(descriptor, bytes);
    if (error == 0 && ::fsync(descriptor) != 0 && errno != EINVAL && errno != EROFS)
        error = errno;
    if (error != 0) {
        // Back to the length it had: a cut tail would read as the whole of what was added.
        while (::ftruncate(descriptor, status.st_size) != 0 && errno == EINTR) {
        }
        ::close(descriptor);
        return systemError(error);
    }
    if (::close(descriptor) != 0 && errno != EINTR)
        return systemError(errno);
    return std::nullopt;
}
