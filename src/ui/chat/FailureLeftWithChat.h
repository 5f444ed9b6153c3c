#pragma once

#include <QString>

#include <memory>

class Chat;

// The failure of an exchange whose window has closed, left with its chat: a window showing the
// chat takes it at once, else the window that next shows the chat (Chat::takeUnshownFailure).
// A stored chat is held until then, so that the chat opened again is this one, its failure
// with it; a temporary chat could never be shown again and is not held. A deleted chat, or the
// app's quit, lets go.
namespace FailureLeftWithChat {

void leave(const std::shared_ptr<Chat> &chat, const QString &failure);

} // namespace FailureLeftWithChat
