#pragma once

#include "tools/GPTToolFunction.h"

// Writes a text file the model asks for. Its output becomes a file fragment of the chat.
class GPTToolFunction::CreateFile final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "CreateFile";

    using Output = ToolOutput::File;
};
