#pragma once

#include "tools/GPTToolFunction.h"

// Lets the user pick the chat's active directory. The tool hands the choice back as an Output;
// the tool round makes it the chat's active directory.
class GPTToolFunction::SetWorkingDirectory final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "SetWorkingDirectory";

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;

    // The directory the user chose, as a file address; none when cancelled.
    QCoro::Task<std::optional<QUrl>> selectDirectory();
};

// Tells the model which directory is active.
class GPTToolFunction::GetWorkingDirectory final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "GetWorkingDirectory";

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;
};
