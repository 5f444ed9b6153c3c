#pragma once

#include <QString>

// A local crash log: a fatal signal or an uncaught exception appends one line to a file only
// the user can read (mode 0600) under the app's data folder. Nothing is sent anywhere.
class CrashLog final {
public:
    // Opens the log once and installs the handlers; the path is returned for the record.
    static QString install();
    static QString path();
};
