#pragma once

#include "engine/ChatServiceCoordinator.h"

#include <functional>

// One exchange of a chat: the context goes to the model and the reply is written into the
// response message, which joins the chat as the request goes out (see setOnGoingOut). This one
// asks for the whole reply at once; ChatContextStreamRequest streams it.
class ChatServiceCoordinator::ChatContextRequest {
public:
    ChatContextRequest(std::shared_ptr<Chat::Message> responseMessage, QString model,
                       QList<AIService::Message> chatContext, std::optional<qint64> maxTokens,
                       Chat::Config config, bool isToolAssistant, AIService::Config serviceConfig,
                       ChatServiceLookup lookup);
    virtual ~ChatContextRequest();

    const std::shared_ptr<Chat::Message> &responseMessage() const { return m_responseMessage; }
    const QString &model() const { return m_model; }
    const QList<AIService::Message> &chatContext() const { return m_chatContext; }
    std::optional<qint64> maxTokens() const { return m_maxTokens; }
    const Chat::Config &config() const { return m_config; }
    bool isToolAssistant() const { return m_isToolAssistant; }

    // Fills the response message (role, text, usage, tool calls keyed "0", "1", …) and tells
    // the chat once that it changed, on success and on failure alike. Throws
    // unsupportedModelError (nothing sent, the chat not told), the service's error (a refusal of
    // what the request would carry among them, thrown before anything is sent), or the reply's
    // error text.
    virtual QCoro::Task<> run(Tools tools, Cancellation cancellation);

    // The settings the service is made with: vision from the configuration, sampling from the
    // active group, turned from slider positions into the model's values.
    const AIService::Config &serviceConfig() const { return m_serviceConfig; }

    // Called once, just before the first text or tool call is written into the response
    // message (for a whole reply: once it came without error, holding text or a tool call). A
    // regenerated reply takes the place of the old one only then, so a request that fails first,
    // or brings neither, leaves the chat as it was.
    void setOnFirstArrival(std::function<void()> onFirstArrival) {
        m_onFirstArrival = std::move(onFirstArrival);
    }
    bool hasArrived() const { return m_arrived; }

    // Called once, when the service has taken the request: the service builds the provider's
    // request before it sends anything, and refuses there what it cannot send (files the model
    // does not take, a key that cannot go into a header), as does a model without a service. A
    // request refused so never went out; the reply it would have written never joins its chat.
    void setOnGoingOut(std::function<void()> onGoingOut) { m_onGoingOut = std::move(onGoingOut); }
    bool hasGoneOut() const { return m_goneOut; }

    // "Unsupported model " and the model's id, for a model without a service (unknown, or no key
    // for its provider): the chat window's model box is empty then, and this names the model.
    static QString unsupportedModelError(const QString &model);

protected:
    void markArrived();
    void markGoingOut();

    std::unique_ptr<AIChatService> lookUpService() const;
    // Tells the chat that holds the response message, if it still exists.
    void tellChat() const;
    static Chat::Role chatRole(AIService::Role role);

private:
    std::shared_ptr<Chat::Message> m_responseMessage;
    const QString m_model;
    const QList<AIService::Message> m_chatContext;
    const std::optional<qint64> m_maxTokens;
    const Chat::Config m_config;
    const bool m_isToolAssistant;
    const AIService::Config m_serviceConfig;
    const ChatServiceLookup m_lookup;
    std::function<void()> m_onFirstArrival;
    bool m_arrived = false;
    std::function<void()> m_onGoingOut;
    bool m_goneOut = false;
};
