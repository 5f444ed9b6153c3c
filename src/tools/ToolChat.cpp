/*
 * Returns the coordinator's chat, or null when no coordinator is given.
 */
#include "tools/ToolChat.h"

#include "engine/ChatServiceCoordinator.h"

std::shared_ptr<Chat> ToolChat::chatOf(ChatServiceCoordinator *coordinator) {
    return coordinator ? coordinator->chat() : nullptr;
}
