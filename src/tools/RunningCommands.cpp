#include "tools/RunningCommands.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <vector>

namespace {

struct Run {
    pid_t group;
    Cancellation stop;
};

QMutex mutex;
std::vector<Run> runs;

// How often the end of the groups is looked for while waiting.
constexpr unsigned long pollMs = 5;
// SIGKILL cannot be ignored: this only bounds the wait for the system to carry it out.
constexpr std::chrono::milliseconds killWait{2000};

bool anyRuns(const std::vector<pid_t> &among) {
    return std::any_of(among.cbegin(), among.cend(), RunningCommands::groupRuns);
}

void waitWhileAnyRuns(const std::vector<pid_t> &among, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    while (anyRuns(among) && !deadline.hasExpired())
        QThread::msleep(pollMs);
}

} // namespace

namespace RunningCommands {

void add(pid_t group, Cancellation stop) {
    if (group <= 0)
        return;
    const QMutexLocker lock(&mutex);
    runs.push_back({group, std::move(stop)});
}

void remove(pid_t group) {
    const QMutexLocker lock(&mutex);
    runs.erase(std::remove_if(runs.begin(), runs.end(),
                              [group](const Run &run) { return run.group == group; }),
               runs.end());
}

void stopAll() {
    std::vector<Cancellation> stopping;
    {
        const QMutexLocker lock(&mutex);
        for (const Run &run : runs)
            stopping.push_back(run.stop);
    }
    // Outside the lock: a stop may end a run at once, and its run leaves the list.
    for (const Cancellation &stop : stopping)
        stop.cancel();
}

bool any() {
    const QMutexLocker lock(&mutex);
    return !runs.empty();
}

bool groupRuns(pid_t group) {
    if (group <= 0)
        return false;
    if (!QFile::exists(QStringLiteral("/proc/self/stat")))
        return ::kill(-group, 0) == 0; // no process table to read: zombies count too
    // The shell is a child of this process: once it has ended it stays a zombie of the group
    // until this process reaps it, which it does not while it quits. So the group's members are
    // read from the process table, and only those that still run count.
    const QDir table(QStringLiteral("/proc"));
    for (const QString &entry : table.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isProcess = false;
        entry.toLongLong(&isProcess);
        if (!isProcess)
            continue;
        QFile stat(table.filePath(entry) + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        const QByteArray line = stat.readAll();
        // pid (name) state ppid pgrp ...: the name may hold spaces and parentheses.
        const qsizetype nameEnd = line.lastIndexOf(')');
        if (nameEnd < 0)
            continue;
        const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z" &&
            fields[0] != "X")
            return true;
    }
    return false;
}

void endAll(std::chrono::milliseconds grace) {
    std::vector<pid_t> ending;
    {
        const QMutexLocker lock(&mutex);
        for (const Run &run : runs)
            ending.push_back(run.group);
        runs.clear();
    }
    if (ending.empty())
        return;
    for (const pid_t group : ending)
        ::kill(-group, SIGTERM);
    waitWhileAnyRuns(ending, grace);
    for (const pid_t group : ending)
        if (groupRuns(group))
            ::kill(-group, SIGKILL);
    waitWhileAnyRuns(ending, killWait);
}

} // namespace RunningCommands
