#pragma once

#include "core/service/AIChatServiceExtended.h"
#include "providers/common/ProviderStreamSequence.h"

#include <QByteArray>

// The plumbing the HTTP chat services share: the service is made for the provider's own host
// (`static QUrl Service::defaultBaseUrl()`) unless told another, a whole reply decodes through the
// reply record's own `static ChatResponse decode(const QByteArray &)`, and a stream is the
// provider's reader, a ProviderStreamSequence made from the request, passed on as neutral chunks.
// A provider adds only how its body is built and addressed and how its reply reduces to the
// neutral one.
template<typename Service, typename ChatRequestT, typename ChatResponseT, typename ErrorMessageT,
         typename StreamSequenceT>
class ProviderChatService
    : public AIChatServiceExtended<ChatRequestT, ChatResponseT, ErrorMessageT> {
public:
    ProviderChatService(QString apiKey, QString model, AIService::Config serviceConfig,
                        QUrl baseUrl = Service::defaultBaseUrl())
        : AIChatServiceExtended<ChatRequestT, ChatResponseT, ErrorMessageT>(
              std::move(apiKey), std::move(model), serviceConfig, std::move(baseUrl)) {}

    ChatResponseT decodeResponse(const QByteArray &data) const final {
        return ChatResponseT::decode(data);
    }

    ::AIServiceResponeSequence makeResponseSequence(HttpExchange::Request request,
                                                    Cancellation cancellation) const final {
        return ProviderResponseSequence::make(
            StreamSequenceT(std::move(request), std::move(cancellation)));
    }
};
