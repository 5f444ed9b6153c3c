#pragma once

#include "core/service/AIChatService.h"
#include "core/service/ProviderModelLists.h"
#include "providers/google/GeminiModel.h"

#include <QUrl>

namespace Google {

// The chat service of the Gemini models, on our own client of the generative-language API. Each
// send builds a fresh model and chat from the whole message list: the last message that is not a
// system message is the one sent, the others its history.
class ChatService final : public AIChatService {
public:
    ChatService(QString model, QString apiKey, AIService::Config serviceConfig,
                QUrl baseUrl = Gemini::GenerativeModel::defaultBaseUrl());

    const QString &model() const { return m_model; }
    const QString &apiKey() const { return m_apiKey; }
    const AIService::Config &serviceConfig() const { return m_serviceConfig; }

    QCoro::Task<AIService::ChatResponse>
    sendMessage(QList<AIService::Message> messages, std::optional<QList<AIService::Tool>> tools,
                std::optional<qint64> maxTokens,
                Cancellation cancellation = Cancellation::none()) override;

    // Throws the attachment refusal and the missing-message error here, before any stream.
    AIServiceResponeSequence
    sendMessageStream(QList<AIService::Message> messages,
                      std::optional<QList<AIService::Tool>> tools, std::optional<qint64> maxTokens,
                      Cancellation cancellation = Cancellation::none()) override;

    // Throws UnsupportedFunctionError "This model doesn't support files" (asking to remove the
    // failed exchange) when the last message has an attachment and the model takes none.
    void checkAttachments(const QList<AIService::Message> &messages) const;

    struct PreparedChat {
        Gemini::Chat chat;
        Gemini::Content content; // the new message
    };
    // Throws AppError when every message is a system message: there is nothing to send.
    PreparedChat makeChat(const QList<AIService::Message> &messages,
                          const std::optional<QList<AIService::Tool>> &tools,
                          std::optional<qint64> maxTokens, std::optional<float> temperature) const;

    static Gemini::Content makeContent(const AIService::Message &message);
    static QList<Gemini::Content> makeHistory(const QList<AIService::Message> &messages);
    static QList<Gemini::Part> makeImageParts(const AIService::Message &message);
    static QList<Gemini::FunctionDeclaration>
    makeToolDeclarations(const std::optional<QList<AIService::Tool>> &tools);
    static Gemini::Schema makeSchema(const AIService::ToolFunctionProperty &property);
    static Gemini::SchemaType schemaType(const QString &typeName);

private:
    QString m_model;
    QString m_apiKey;
    AIService::Config m_serviceConfig;
    QUrl m_baseUrl;
};

} // namespace Google
