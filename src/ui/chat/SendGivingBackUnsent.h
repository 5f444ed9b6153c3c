#pragma once

#include "ui/chat/ChatSending.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

// One send of a prompt's text through `sending`. A send stopped or refused before the chat kept
// its user message (a message too long for the context window goes in and leaves again) hands
// the text to `giveBack` before its error goes on, so nothing typed is lost. `giveBack` answers
// whether the prompt's field took it: where the field has gone (its window closed, the panel's
// chat kept), the prompt stays in its chat instead, unsent, with its files as far as they were
// read, as a prompt stopped by the quit does. An empty text, or one of blanks only (a provider
// refuses a message of blanks), asks for a reply to the chat as it stands: no message is added,
// the attachments are not sent, and nothing is ever given back.
QCoro::Task<> sendGivingBackUnsent(std::shared_ptr<ChatSending> sending, QString text,
                                   ChatSending::Tools tools, FileAttachmentList attachments,
                                   Cancellation cancellation,
                                   std::function<bool(const QString &)> giveBack);
