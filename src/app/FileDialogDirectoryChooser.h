#pragma once

#include "tools/DirectoryChooser.h"

// The folder dialog the tools and the chat settings ask through, over the chat window in front;
// the application installs it at start-up.
class FileDialogDirectoryChooser final : public DirectoryChooser {
public:
    QCoro::Task<std::optional<QString>> selectFolder() override;
};
