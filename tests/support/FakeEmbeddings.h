#pragma once

#include "core/service/ServiceLookup.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

// A scripted embeddings service for the knowledge tests. Every service the lookup makes shares
// one state: what each text gets, how long a request takes, and what was asked, including the
// most requests that were under way at once. A request under way ends at once with
// CancelledError when its cancellation fires.
class FakeEmbeddings final {
public:
    struct State {
        // The vector of a text; throwing fails the request.
        std::function<QList<double>(const QString &text)> vectorFor = [](const QString &) {
            return QList<double>{1.0, 0.0};
        };
        int delayMs = 0;
        bool available = true; // false: the lookup gives no service (no key)
        int requests = 0;
        int inFlight = 0;
        int mostInFlight = 0;
        QStringList texts;
    };

    std::shared_ptr<State> state = std::make_shared<State>();

    EmbeddingsServiceLookup lookup() const;
};

// A clock for the generator's pauses: records each pause and returns at once.
class FakePauses final {
public:
    std::shared_ptr<QList<std::chrono::milliseconds>> pauses =
        std::make_shared<QList<std::chrono::milliseconds>>();

    std::function<QCoro::Task<void>(std::chrono::milliseconds, Cancellation)> sleeper() const;
    // The pauses other than the short one after each finished chunk.
    QList<std::chrono::milliseconds> retryPauses() const;
};

// The body of an OpenAI embeddings reply that carries one vector, for tests that play that
// service on the loopback server.
QByteArray embeddingReply(const QList<double> &vector);
