#pragma once

// Helpers shared by the provider tests: draining a reply stream, reading thrown errors and
// capturing what the code under test prints.

#include "core/service/AIServiceChatResponse.h"
#include "core/service/AIServiceError.h"
#include "core/service/AIServiceResponeSequence.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

#include <cstdio>
#include <exception>
#include <optional>
#include <unistd.h>

namespace ProviderTest {

// The object in a JSON text (a test's own literal).
inline QJsonObject object(const QByteArray &json) {
    return QJsonDocument::fromJson(json).object();
}
inline QJsonArray array(const QByteArray &json) {
    return QJsonDocument::fromJson(json).array();
}

// A conversation as the chat hands it after a tool round in which the model called six offered
// tools and three that the request does not offer (one switched off since, two it made up):
// the assistant turn with its nine calls, then one result per call echoing the call it answers.
inline QList<AIService::Message> turnWithUnofferedCalls() {
    const auto message = [](AIService::Role role, const QString &content) {
        AIService::Message result;
        result.role = role;
        result.content = content;
        return result;
    };
    QList<AIService::ToolCall> calls;
    for (int i = 0; i < 9; ++i) {
        const QString name = i < 6 ? (i % 2 ? QStringLiteral("weather") : QStringLiteral("time"))
                                   : QStringLiteral("unoffered%1").arg(i);
        calls.append({QStringLiteral("call%1").arg(i),
                      QStringLiteral("function"),
                      {name, QStringLiteral("{}")}});
    }
    AIService::Message assistant = message(AIService::Role::assistant, QStringLiteral("Looking"));
    assistant.toolCalls = calls;
    QList<AIService::Message> conversation{message(AIService::Role::user, QStringLiteral("Hi")),
                                           assistant};
    for (const AIService::ToolCall &call : calls) {
        AIService::Message result =
            message(AIService::Role::tool, QStringLiteral("result of ") + call.id);
        result.toolCallID = call.id;
        result.toolCalls = QList{call};
        conversation.append(result);
    }
    conversation.append(message(AIService::Role::assistant, QStringLiteral("Done")));
    conversation.append(message(AIService::Role::user, QStringLiteral("Next")));
    return conversation;
}

// The two tools the request of that conversation offers.
inline QList<AIService::Tool> offeredTools() {
    QList<AIService::Tool> tools;
    for (const char *name : {"time", "weather"})
        tools.append({QStringLiteral("function"),
                      {QString::fromLatin1(name), QStringLiteral("tells"), std::nullopt}});
    return tools;
}

// In an OpenAI-style message list, the first tool message that does not answer a call of the
// assistant turn its run of tool messages follows, described; empty when every one does.
inline QString resultWithoutItsCall(const QJsonArray &messages) {
    QStringList open;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QJsonObject message = messages[i].toObject();
        const QString role = message.value(QStringLiteral("role")).toString();
        if (role == QStringLiteral("tool")) {
            const QString id = message.value(QStringLiteral("tool_call_id")).toString();
            if (!open.removeOne(id))
                return QStringLiteral("message %1 answers \"%2\", which no turn before it holds")
                    .arg(i)
                    .arg(id);
            continue;
        }
        open.clear();
        if (role == QStringLiteral("assistant")) {
            for (const QJsonValue &call : message.value(QStringLiteral("tool_calls")).toArray())
                open.append(call[QStringLiteral("id")].toString());
        }
    }
    return {};
}

struct Drained {
    QJsonArray chunks; // each chunk's JSON form, in order
    std::exception_ptr error;
};

// Neutral messages from their JSON form (a test's own literal).
inline QList<AIService::Message> messages(const QByteArray &json) {
    QList<AIService::Message> result;
    for (const QJsonValue &value : array(json))
        result.append(AIService::Message::fromJson(value.toObject()));
    return result;
}

// The JSON form of a neutral whole reply, for comparing in tables.
inline QJsonObject toJson(const AIService::ChatResponse &response) {
    QJsonObject json;
    if (response.message)
        json.insert(QStringLiteral("message"), response.message->toJson());
    if (response.inputTokens)
        json.insert(QStringLiteral("inputTokens"), *response.inputTokens);
    if (response.outputTokens)
        json.insert(QStringLiteral("outputTokens"), *response.outputTokens);
    return json;
}

template<typename T> struct Settled {
    std::optional<T> value;
    std::exception_ptr error;
};

template<typename T> QCoro::Task<Settled<T>> settle(QCoro::Task<T> task) {
    Settled<T> result;
    try {
        result.value = co_await task;
    } catch (...) {
        result.error = std::current_exception();
    }
    co_return result;
}

// Runs the task to its end in a nested event loop. QCoro::waitFor itself never returns when the
// task throws (its loop is left only on success), so the error is caught inside and handed back.
template<typename T> Settled<T> wait(QCoro::Task<T> task) {
    return QCoro::waitFor(settle(std::move(task)));
}

// Iterates the whole stream, keeping the chunks and the error that ended it, if any.
inline QCoro::Task<Drained> drain(AIServiceResponeSequence stream) {
    Drained result;
    try {
        QCORO_FOREACH(const AIService::NewChatResponseChunk &chunk, stream)
        result.chunks.append(chunk.toJson());
    } catch (...) {
        result.error = std::current_exception();
    }
    co_return result;
}

// What a view would show for the error (empty when there is none).
inline QString shownText(const std::exception_ptr &error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return AIServiceError::displayText(e);
    }
}

// A copy of the error when it is an E; nothing when there is none or it is of another type.
template<typename E> std::optional<E> errorAs(const std::exception_ptr &error) {
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// Everything written to standard output and standard error while it lives.
class OutputCapture final {
public:
    OutputCapture() {
        m_file.open();
        std::fflush(stdout);
        std::fflush(stderr);
        m_savedOut = dup(STDOUT_FILENO);
        m_savedErr = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDOUT_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~OutputCapture() { restore(); }
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    // Stops capturing and returns what was written.
    QByteArray take() {
        restore();
        QFile file(m_file.fileName());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private:
    void restore() {
        if (m_savedOut < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(m_savedOut, STDOUT_FILENO);
        dup2(m_savedErr, STDERR_FILENO);
        close(m_savedOut);
        close(m_savedErr);
        m_savedOut = m_savedErr = -1;
    }

    QTemporaryFile m_file;
    int m_savedOut = -1;
    int m_savedErr = -1;
};

} // namespace ProviderTest
