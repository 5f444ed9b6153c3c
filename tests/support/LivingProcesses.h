#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

// The processes of a process group that are still alive, each as "pid (name)"; zombies waiting
// to be reaped count as ended.
inline QStringList livingMembers(qint64 group) {
    QStringList living;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        // pid (comm) state ppid pgrp ...: the name may hold spaces, so split after the ')'.
        const qsizetype nameEnd = line.lastIndexOf(u')');
        const QStringList fields = line.mid(nameEnd + 2).split(u' ', Qt::SkipEmptyParts);
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != u"Z")
            living.append(line.left(nameEnd + 1));
    }
    return living;
}
