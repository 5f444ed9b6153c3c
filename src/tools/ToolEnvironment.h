#pragma once

#include "core/service/ServiceLookup.h"

#include <memory>

class GPTTools;
class HelperExchange;

// What every tool call of the application can reach beyond its chat: the registry that runs the
// calls, the services and the helper-exchange runner. The application makes one and hands it to
// every coordinator; running calls hold it, so it outlives a call still running after a stop.
struct ToolEnvironment {
    std::shared_ptr<const GPTTools> allTools; // none: every call gives the empty result
    ServiceLookup services;
    std::shared_ptr<HelperExchange> helperExchange; // none: helper tools fail with a text
};
