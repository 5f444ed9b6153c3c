#pragma once

#include "core/service/ServiceLookup.h"
#include "tools/GPTToolsManger.h"
#include "tools/ToolEnvironment.h"

#include <memory>

class GPTTools;

// What the application wires into the layers below: the provider services under the user's
// current keys, the two tool registries and the environment every tool call runs in. One per
// application, made before any window opens.
class AppServices final {
public:
    AppServices();
    // With other services in place of the providers' (tests).
    explicit AppServices(ServiceLookup services);

    const ServiceLookup &services() const { return m_services; }
    GPTTools &sharedTools() const { return m_tools.shared(); }
    const std::shared_ptr<const ToolEnvironment> &toolEnvironment() const { return m_environment; }

private:
    GPTToolsManger m_tools;
    ServiceLookup m_services;
    std::shared_ptr<const ToolEnvironment> m_environment;
};
