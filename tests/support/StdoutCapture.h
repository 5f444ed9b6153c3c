#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryFile>

// Sends everything the process writes to standard output into a temporary file while it lives,
// so tests can read the diagnostic lines the code prints. Not reentrant.
class StdoutCapture final {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // What was written so far, split into lines (without the line feeds).
    QStringList lines();

private:
    QTemporaryFile m_file;
    int m_savedStdout = -1;
};
