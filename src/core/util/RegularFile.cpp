#include "core/util/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString RegularFile::systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

std::optional<QString> RegularFile::openForReading(QFile &file, const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    if (native.isEmpty() || ::stat(native.constData(), &status) != 0)
        return systemError(native.isEmpty() ? ENOENT : errno);
    if (!S_ISREG(status.st_mode))
        return QString::fromLatin1(unsupported);
    // Without waiting: a FIFO put in the file's place since the look above would otherwise
    // block this open until a writer came.
    int descriptor = -1;
    do
        descriptor = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return systemError(errno);
    struct stat opened {};
    if (::fstat(descriptor, &opened) != 0) {
        const int error = errno;
        ::close(descriptor);
        return systemError(error);
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(descriptor);
        return QString::fromLatin1(unsupported);
    }
    // A regular file reads the same either way; plain blocking reads are what QFile expects.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0)
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return file.errorString();
    }
    return std::nullopt;
}

bool RegularFile::isRegular(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    return !native.isEmpty() && ::stat(native.constData(), &status) == 0 && S_ISREG(status.st_mode);
}
