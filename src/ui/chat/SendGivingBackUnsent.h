#pragma once

#include "ui/chat/ChatSending.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

// One send of a prompt's text through `sending`. A send stopped or refused before the chat kept
// its user message (a message too long for the context window goes in and leaves again) hands
// the text to `giveBack` before its error goes on, so nothing typed is lost.
QCoro::Task<> sendGivingBackUnsent(std::shared_ptr<ChatSending> sending, QString text,
                                   ChatSending::Tools tools, FileAttachmentList attachments,
                                   Cancellation cancellation,
                                   std::function<void(const QString &)> giveBack);
