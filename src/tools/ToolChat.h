#pragma once

#include <memory>

class Chat;
class ChatServiceCoordinator;

// The chat a tool works on: the one of the exchange that runs the call; none without one.
namespace ToolChat {

std::shared_ptr<Chat> chatOf(ChatServiceCoordinator *coordinator);

} // namespace ToolChat
