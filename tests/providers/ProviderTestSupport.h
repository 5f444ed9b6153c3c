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
