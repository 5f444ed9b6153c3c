/*
 * Plays the embeddings service and the generator's clock for tests without a network. Each service
 * the lookup makes holds the same shared State, so counts, texts and concurrency seen by any
 * request are visible to the test. A request waits out `delayMs` in short sleeps and watches its
 * cancellation between them, then returns the single vector `vectorFor` gives. FakePauses records
 * every requested pause and never waits. embeddingReply builds a compact JSON body for the
 * loopback HTTP server.
 */
#include "support/FakeEmbeddings.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

class FakeEmbeddingsService final : public AIEmbeddingsServiceProtocol {
public:
    explicit FakeEmbeddingsService(std::shared_ptr<FakeEmbeddings::State> state)
        : m_state(std::move(state)) {}

    QCoro::Task<QList<QList<double>>> embeddings(QString text, Cancellation cancellation) override {
        // A local copy lives in the coroutine frame, so the state outlives a suspended request
        // even if the service object is destroyed meanwhile.
        const std::shared_ptr<FakeEmbeddings::State> state = m_state;
        ++state->requests;
        state->texts.append(text);
        ++state->inFlight;
        state->mostInFlight = qMax(state->mostInFlight, state->inFlight);
        // The destructor runs on every way out of the coroutine (normal return, a throw from the
        // cancellation or from `vectorFor`, or destruction while suspended), so `inFlight` always
        // drops back.
        struct Leave {
            FakeEmbeddings::State *state;
            ~Leave() { --state->inFlight; }
        } leave{state.get()};
        QElapsedTimer elapsed;
        elapsed.start();
        // Polls in 2 ms sleeps so a cancellation ends the wait within about one sleep; with
        // `delayMs` 10 that is about five sleeps, and with 0 the loop is skipped.
        while (elapsed.elapsed() < state->delayMs && !cancellation.isCancelled())
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        cancellation.throwIfCancelled();
        // `vectorFor` is called only here, after the wait; if it throws, the request fails with
        // that exception.
        co_return QList<QList<double>>{state->vectorFor(text)};
    }

private:
    std::shared_ptr<FakeEmbeddings::State> m_state;
};

} // namespace

EmbeddingsServiceLookup FakeEmbeddings::lookup() const {
    // The lambda holds its own copy of the shared state, and `available` is read on each call of
    // the lookup, so a test can switch it off after handing the lookup out.
    return [state = state]() -> std::unique_ptr<AIEmbeddingsServiceProtocol> {
        if (!state->available)
            return nullptr;
        return std::make_unique<FakeEmbeddingsService>(state);
    };
}

std::function<QCoro::Task<void>(std::chrono::milliseconds, Cancellation)>
FakePauses::sleeper() const {
    return
        [pauses = pauses](std::chrono::milliseconds duration, Cancellation) -> QCoro::Task<void> {
            // The cancellation is ignored and nothing suspends, so the caller resumes immediately.
            pauses->append(duration);
            co_return;
        };
}

QList<std::chrono::milliseconds> FakePauses::retryPauses() const {
    QList<std::chrono::milliseconds> result;
    // Drops only exact 25 ms entries: recorded {25, 1000, 25, 2000} gives {1000, 2000}.
    for (const auto pause : *pauses)
        if (pause != std::chrono::milliseconds(25))
            result.append(pause);
    return result;
}

QByteArray embeddingReply(const QList<double> &vector) {
    QJsonArray values;
    for (const double value : vector)
        values.append(value);
    // The vector is the only entry at index 0; model and token usage are fixed values.
    const QJsonObject reply{
        {"object", "list"},
        {"data",
         QJsonArray{QJsonObject{{"object", "embedding"}, {"index", 0}, {"embedding", values}}}},
        {"model", "text-embedding-3-small"},
        {"usage", QJsonObject{{"prompt_tokens", 3}, {"total_tokens", 3}}}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}
