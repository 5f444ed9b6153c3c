/*
 * Helpers for engine tests. They build a chat with a chosen context window, output limit and
 * model, and add messages with or without a cached token cost. A lookup hands out fake services
 * that all share one script, and small readers turn tool-call maps and service contexts into plain
 * string lists for comparisons.
 */
#pragma once

#include "core/chat/Chat.h"
#include "engine/ChatServiceCoordinator.h"
#include "support/FakeChatServices.h"

#include <QStringList>

#include <memory>

// A chat with a chosen window and model, and a lookup that hands out fake services sharing one
// script (or none, for a model without service).
struct EngineFixture {
    // Every service the lookup makes holds this same script, so one exchange's reply, steps and
    // recorded calls span its follow-up requests too.
    std::shared_ptr<FakeChatService::Script> script = std::make_shared<FakeChatService::Script>();
    // Each model asked of the lookup, in order, recorded even when no service is returned, so a
    // test can check that no service was ever asked for.
    QStringList askedModels;
    // When false the lookup returns nullptr, as for a model without a service.
    bool serviceAvailable = true;

    // The lambda captures this, so the fixture must outlive every coordinator that holds the
    // lookup.
    ChatServiceLookup lookup() {
        return [this](const QString &model,
                      const AIService::Config &) -> std::unique_ptr<AIChatService> {
            askedModels.append(model);
            if (!serviceAvailable)
                return nullptr;
            return std::make_unique<FakeChatService>(script);
        };
    }

    // The limits go into the config unchanged. "Internal prompt." is the text the context tests
    // expect at the start of the system message.
    static std::shared_ptr<Chat> makeChat(qint64 contextWindow = 0, qint64 maxOutput = 0,
                                          const QString &model = QStringLiteral("gpt-4o")) {
        Chat::Config config = Chat::Config::defaultConfig();
        config.chat.model = model;
        config.chat.contextWindow = contextWindow;
        config.chat.maxOutput = maxOutput;
        return std::make_shared<Chat>(std::nullopt, config, false,
                                      QStringLiteral("Internal prompt."));
    }

    // A given cost is stored on the message, so context building reads it instead of counting;
    // nullopt leaves the cost to be counted.
    static std::shared_ptr<Chat::Message> message(Chat::Role role, const QString &content,
                                                  std::optional<qint64> tokenCost = std::nullopt) {
        auto m = std::make_shared<ChatMessage>(std::nullopt, role, content);
        m->setTokenCost(tokenCost);
        return m;
    }

    // Copies the list, appends, and sets it back, so the chat takes the whole new list in one
    // call.
    static void append(Chat &chat, const std::shared_ptr<Chat::Message> &message) {
        auto messages = chat.messages();
        messages.append(message);
        chat.setMessages(messages);
    }

    static QStringList keys(const ChatToolCallMap &calls) {
        QStringList result;
        for (const auto &[key, call] : calls)
            result.append(key);
        return result;
    }

    // nullptr when no call has that key.
    static std::shared_ptr<ChatToolCall> call(const ChatMessage &message, const QString &key) {
        const auto found = message.toolCalls().find(key);
        return found == message.toolCalls().end() ? nullptr : found->second;
    }

    // Messages without an id, such as the system text, show as "-".
    static QStringList ids(const QList<AIService::Message> &context) {
        QStringList result;
        for (const AIService::Message &m : context)
            result.append(m.id.value_or(QStringLiteral("-")));
        return result;
    }
};
