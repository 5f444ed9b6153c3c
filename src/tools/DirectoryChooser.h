#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

// Asks the user for a directory: the platform's folder dialog (folders only, one selection, new
// folders allowed, free-standing), shown on the GUI thread. The chat window installs it; without
// one every request reads as cancelled.
class DirectoryChooser {
public:
    virtual ~DirectoryChooser() = default;

    // The chosen directory as a plain path, or none when the user cancelled. Never fails and has no
    // time limit; it ends only when the dialog closes.
    virtual QCoro::Task<std::optional<QString>> selectFolder() = 0;

    static DirectoryChooser *shared();
    static void setShared(std::shared_ptr<DirectoryChooser> chooser);
};
