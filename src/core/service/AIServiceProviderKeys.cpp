#include "core/service/AIServiceProviderKeys.h"

namespace AIService {

QString ProviderKeys::key(ServiceType type) const {
    switch (type) {
    case ServiceType::openAI:
        return openAI;
    case ServiceType::groq:
        return groq;
    case ServiceType::google:
        return google;
    case ServiceType::anthropic:
        break;
    }
    return anthropic;
}

} // namespace AIService
