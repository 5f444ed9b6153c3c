#pragma once

#include "ui/chat/ChatSending.h"

class Chat;
class GPTTools;

// The tool definitions an exchange of `chat` offers its model: none when the model is unknown or
// cannot call tools; with tools off only the image tool, and only while image generation is on;
// with tools on every tool of `registry` (the shared one) but the disabled ones (and the image tool
// while image generation is off).
ChatSending::Tools chatToolDefinitions(GPTTools &registry, const Chat &chat);
