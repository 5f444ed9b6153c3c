#pragma once

#include "tools/GPTToolFunction.h"

// Lists what the read-file tool can read from the chat itself: the names of the generated files
// and the paths of the knowledge documents. Nothing on disk is listed.
class GPTToolFunction::ListFiles final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "ListFiles";

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;
};
