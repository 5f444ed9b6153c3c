#pragma once

#include <QString>

// Root writes into any folder whatever its mode, so a test of a folder the user cannot write
// would test nothing as root, as CI runs. There the test function runs again, in a child process
// of the same test program, as the user nobody, who meets the folder's mode as any user does.
namespace AsAnotherUser {

// Whether the current test function (with its data row) goes on in this process: as any user but
// root it does. As root it has run in the child by now: false, with what the child said in
// `failure` when it did not pass there.
bool runsHere(QString &failure);

} // namespace AsAnotherUser

// Runs the rest of the test function here, or as nobody in a child when this is root.
#define TAVRIN_RUN_AS_A_USER_NOT_ROOT()                                                            \
    do {                                                                                           \
        QString childFailure;                                                                      \
        if (!AsAnotherUser::runsHere(childFailure)) {                                              \
            QVERIFY2(childFailure.isEmpty(), qPrintable(childFailure));                            \
            return;                                                                                \
        }                                                                                          \
    } while (false)
