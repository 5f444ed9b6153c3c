#pragma once

#include "tools/GPTToolFunction.h"

#include <QStringList>

#include <chrono>

// Runs the model's commands as one Bash command line in the chat's active directory, streaming
// what they print into the tool call and answering with the command line and the output. A stop
// ends the command and everything it started.
class GPTToolFunction::RunTerminalCommand final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "RunTerminalCommand";

    struct Input {
        QList<QString> commands;

        QString propertyDescription(const QString &name) const;
        static auto fields() { return std::tuple{ToolInput::field("commands", &Input::commands)}; }
    };

    static Input sampleInput() { return Input{{QStringLiteral("ls -a"), QStringLiteral("pwd")}}; }

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;

    // The echo and the output; never throws: a launch that fails gives launchFailed.
    QCoro::Task<QString> runCommandAsync(QStringList cmds, std::optional<QString> activeDir,
                                         std::optional<QString> shellPath, ToolContext context);

    // How long a stopped command's processes get to end on SIGTERM before SIGKILL.
    static constexpr std::chrono::milliseconds terminationGrace{150};
    // Output kept from the start and from the end of a run, each.
    static constexpr qsizetype outputCap = 1 << 20;

    static inline const char *const launchFailed =
        "Error: It's possible that $PATH is not set and the app doesn't have the bash path. Tell "
        "the user to set the $PATH by executing echo $PATH in the terminal";
    static inline const char *const terminatedNote = "\n\nProcess was terminated!";
};
