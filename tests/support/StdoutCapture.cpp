#include "support/StdoutCapture.h"

#include <QTest>

#include <cstdio>
#include <unistd.h>

StdoutCapture::StdoutCapture() {
    if (!m_file.open())
        return;
    std::fflush(stdout);
    m_savedStdout = ::dup(STDOUT_FILENO);
    ::dup2(m_file.handle(), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    if (m_savedStdout < 0)
        return;
    std::fflush(stdout);
    ::dup2(m_savedStdout, STDOUT_FILENO);
    ::close(m_savedStdout);
    // The test's own report of a failure went into the capture too: hand it on, or the log of a
    // failed run would not say what failed.
    if (QTest::currentTestFailed()) {
        const QStringList captured = lines();
        for (const QString &line : captured)
            std::fprintf(stdout, "%s\n", qUtf8Printable(line));
        std::fflush(stdout);
    }
}

QStringList StdoutCapture::lines() {
    std::fflush(stdout);
    QFile file(m_file.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}
