#pragma once

#include "core/util/Cancellation.h"
#include "tools/ToolEnvironment.h"

#include <QString>

#include <memory>

class Chat;
class VerbosePipe;

// What one tool call works with: the chat of the exchange (read only: what a tool changes in the
// chat goes through its output, which the round applies), the exchange's cancellation, the
// pipe its progress text goes to, and the environment. A value: the running call holds its own
// copy, so nothing it refers to goes away under it, also after a stop.
class ToolContext final {
public:
    ToolContext() = default;
    ToolContext(std::shared_ptr<const Chat> chat, Cancellation cancellation,
                std::shared_ptr<VerbosePipe> verbosePipe,
                std::shared_ptr<const ToolEnvironment> environment);

    // None for a call made without a chat.
    const std::shared_ptr<const Chat> &chat() const { return m_chat; }
    const Cancellation &cancellation() const { return m_cancellation; }
    VerbosePipe *verbosePipe() const { return m_verbosePipe.get(); }
    // Empty when there is none.
    const ServiceLookup &services() const;
    const GPTTools *allTools() const;
    HelperExchange *helperExchange() const;
    const std::shared_ptr<const ToolEnvironment> &environment() const { return m_environment; }

    // Writes text into the pipe when there is one.
    void writeVerbose(const QString &text) const;

private:
    std::shared_ptr<const Chat> m_chat;
    Cancellation m_cancellation = Cancellation::none();
    std::shared_ptr<VerbosePipe> m_verbosePipe;
    std::shared_ptr<const ToolEnvironment> m_environment;
};
