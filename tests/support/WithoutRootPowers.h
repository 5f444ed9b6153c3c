#pragma once

#include <QString>

// Root passes every permission check through its capabilities, so a test of a folder the user
// cannot write would test nothing as root, as CI runs. There the test function runs again, in a
// child process of the same test program, as root without any capability: it meets the modes of
// its own files and folders as any user meets those of theirs. (Another user would have to reach
// the build folder, which a CI machine's may not let it.)
namespace WithoutRootPowers {

// Whether the current test function (with its data row) goes on in this process: where the
// process holds no power over modes it does. Otherwise it has run in the child by now: false,
// with what the child said in `failure` when it did not pass there.
bool runsHere(QString &failure);

} // namespace WithoutRootPowers

// Runs the rest of the test function here, or in a child without root's powers.
#define TAVRIN_RUN_WITHOUT_ROOT_POWERS()                                                           \
    do {                                                                                           \
        QString childFailure;                                                                      \
        if (!WithoutRootPowers::runsHere(childFailure)) {                                          \
            QVERIFY2(childFailure.isEmpty(), qPrintable(childFailure));                            \
            return;                                                                                \
        }                                                                                          \
    } while (false)
