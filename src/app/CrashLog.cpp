/*
 * Keeps one append-only descriptor to the crash log, shared by the fatal-signal and terminate
 * handlers. install() opens it once, creating the folder, and points the handlers at it. Each
 * handler writes one fixed line, then lets the process end as it would have without the handlers.
 */
#include "app/CrashLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stays -1 until install() opens the file; while it is negative, writeLine() writes nothing.
int logDescriptor = -1;

// Only async-signal-safe calls: write() of fixed texts.
void writeLine(const char *text) {
    if (logDescriptor < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(logDescriptor, text, std::strlen(text));
}

extern "C" void onFatalSignal(int signal) {
    switch (signal) {
    case SIGSEGV:
        writeLine("Tavrin crashed: segmentation fault (SIGSEGV)\n");
        break;
    case SIGABRT:
        writeLine("Tavrin crashed: aborted (SIGABRT)\n");
        break;
    case SIGBUS:
        writeLine("Tavrin crashed: bus error (SIGBUS)\n");
        break;
    case SIGFPE:
        writeLine("Tavrin crashed: arithmetic error (SIGFPE)\n");
        break;
    case SIGILL:
        writeLine("Tavrin crashed: illegal instruction (SIGILL)\n");
        break;
    default:
        writeLine("Tavrin crashed: fatal signal\n");
        break;
    }
    // Let the default action end the process (and write a core file where enabled).
    std::signal(signal, SIG_DFL);
    // Raised again with the default action restored, the signal ends the process with its usual
    // status instead of returning into the faulting code.
    std::raise(signal);
}

void onTerminate() {
    writeLine("Tavrin crashed: uncaught exception\n");
    // Reset first, so that abort() does not enter onFatalSignal and write a second line.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

} // namespace

QString CrashLog::path() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(folder).filePath(QStringLiteral("Tavrin/crash.log"));
}

QString CrashLog::install() {
    const QString file = path();
    // A repeated install() returns the path without opening another descriptor or installing the
    // handlers again.
    if (logDescriptor >= 0)
        return file;
    QDir().mkpath(QFileInfo(file).absolutePath());
    logDescriptor = ::open(QFile::encodeName(file).constData(),
                           O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (logDescriptor >= 0)
        ::fchmod(logDescriptor, S_IRUSR | S_IWUSR); // also for a file made by an older build
    // The handlers are installed even when open() failed; they then only pass the signal on.
    for (int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        std::signal(signal, onFatalSignal);
    std::set_terminate(onTerminate);
    return file;
}
