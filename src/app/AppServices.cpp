/*
 * Builds the application services and derives the tool environment from the tools and the provider
 * services.
 */
#include "app/AppServices.h"

#include "engine/CoordinatorHelperExchange.h"
#include "providers/AIServiceFactory.h"

AppServices::AppServices()
    : AppServices(AIService::currentKeysServices()) {}

// This works only because the header declares m_tools and m_services before m_environment, so keep
// that order.
AppServices::AppServices(ServiceLookup services)
    : m_services(std::move(services))
    , m_environment(
          CoordinatorHelperExchange::makeEnvironment(m_tools.allToolsPointer(), m_services)) {}
