/*
 * Holds the chat, cancellation, verbose pipe and environment of one tool call. Lookups into the
 * environment give an empty or null value when the call was made without one, so tools need no
 * environment check of their own.
 */
#include "tools/ToolContext.h"

#include "tools/GPTTools.h"
#include "tools/VerbosePipe.h"

ToolContext::ToolContext(std::shared_ptr<const Chat> chat, Cancellation cancellation,
                         std::shared_ptr<VerbosePipe> verbosePipe,
                         std::shared_ptr<const ToolEnvironment> environment)
    : m_chat(std::move(chat))
    , m_cancellation(std::move(cancellation))
    , m_verbosePipe(std::move(verbosePipe))
    , m_environment(std::move(environment)) {}

const ServiceLookup &ToolContext::services() const {
    // A function-local static, so the returned reference stays valid even when there is no
    // environment.
    static const ServiceLookup none;
    return m_environment ? m_environment->services : none;
}

const GPTTools *ToolContext::allTools() const {
    return m_environment ? m_environment->allTools.get() : nullptr;
}

HelperExchange *ToolContext::helperExchange() const {
    return m_environment ? m_environment->helperExchange.get() : nullptr;
}

void ToolContext::writeVerbose(const QString &text) const {
    // Without a pipe the text is dropped, so a tool may write progress unconditionally.
    if (m_verbosePipe)
        m_verbosePipe->write(text);
}
