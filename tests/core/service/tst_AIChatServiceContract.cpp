/*
 * Checks the AIChatService contract through CannedChatService. For sendMessage it returns a fixed
 * reply. For streams it yields preset chunks, waiting 1 ms before each and checking cancellation
 * after the wait, and it can optionally throw at the end. The collect helper drains a stream into
 * a Collected record, turning CancelledError and other exceptions into fields. The tests use it to
 * show that a stream starts only when iterated, that a failure arrives after the earlier chunks,
 * and that cancellation takes effect at the next await. AIServiceError::displayText is also
 * checked for several exception types.
 */
#include "support/TestMain.h"

#include "core/service/AIService.h"
#include "core/util/Cancellation.h"

#include <QCoroTask>
#include <QCoroTimer>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// A chat service that streams canned chunks, optionally failing after them.
class CannedChatService final : public AIChatService {
public:
    explicit CannedChatService(QList<AIService::NewChatResponseChunk> chunks, bool failAtEnd)
        : m_chunks(std::move(chunks))
        , m_failAtEnd(failAtEnd) {}

    // Incremented inside the generator body. streamStartsOnlyWhenIterated reads it to show that
    // body has not run before the consumer iterates.
    int started = 0;

    QCoro::Task<AIService::ChatResponse>
    sendMessage(QList<AIService::Message>, std::optional<QList<AIService::Tool>>,
                std::optional<qint64>, Cancellation cancellation = Cancellation::none()) override {
        // The wait makes the reply finish asynchronously. The cancellation check after it means a
        // token cancelled before the wait ends raises CancelledError instead of a reply.
        co_await QCoro::sleepFor(1ms);
        cancellation.throwIfCancelled();
        AIService::Message reply;
        reply.role = AIService::Role::assistant;
        reply.content = QStringLiteral("whole");
        // The reply is the assistant message "whole" with input 3 and output 4 tokens.
        // wholeReplyThroughInterface reads back the message and the input count.
        co_return AIService::ChatResponse{reply, std::nullopt, 3, 4};
    }

    AIServiceResponeSequence
    sendMessageStream(QList<AIService::Message>, std::optional<QList<AIService::Tool>>,
                      std::optional<qint64>,
                      Cancellation cancellation = Cancellation::none()) override {
        // Only hands back the generator. No chunk is produced and the started counter is untouched
        // until the consumer iterates.
        return produce(cancellation);
    }

private:
    QCoro::AsyncGenerator<AIService::NewChatResponseChunk> produce(Cancellation cancellation) {
        ++started;
        for (const auto &chunk : m_chunks) {
            co_await QCoro::sleepFor(1ms);
            // Checking after each sleep means a cancel made while the consumer handles "a" stops
            // the stream before "b" is yielded.
            cancellation.throwIfCancelled();
            co_yield AIService::NewChatResponseChunk(chunk); // yields bind non-const
        }
        // The throw comes only after every chunk has been yielded, so the consumer sees all chunks
        // before the error.
        if (m_failAtEnd)
            throw std::runtime_error("stream broke");
    }

    QList<AIService::NewChatResponseChunk> m_chunks;
    bool m_failAtEnd;
};

AIService::NewChatResponseChunk textChunk(const QString &text) {
    AIService::NewChatResponseChunk chunk;
    chunk.messageContent = text;
    return chunk;
}

struct Collected {
    QStringList texts;
    QString error;
    bool cancelled = false;
};

QCoro::Task<Collected> collect(AIServiceResponeSequence stream,
                               Cancellation cancelAfterFirst = Cancellation::none()) {
    Collected result;
    try {
        QCORO_FOREACH(const AIService::NewChatResponseChunk &chunk, stream) {
            result.texts << chunk.messageContent.value_or(QString());
            // Cancelling right after recording a chunk makes the generator stop at its next await,
            // so cancellingStopsStreamAtNextAwait collects only "a". With the default token the
            // other tests still get every chunk.
            cancelAfterFirst.cancel();
        }
    } catch (const CancelledError &) {
        result.cancelled = true;
    } catch (const std::exception &error) {
        result.error = QString::fromUtf8(error.what());
    }
    co_return result;
}

// A provider error body as the clients throw it.
class SampleErrorBody final : public AIServiceError {
public:
    // This text is what displayText shows and also what what() returns, as shownErrorText checks.
    QString errorText() const override { return QStringLiteral("type: invalid\n\nbad key"); }
};

} // namespace

// The contract's stream is lazy and carries errors and cancellation to the consumer.
class tst_AIChatServiceContract : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void streamStartsOnlyWhenIterated() {
        CannedChatService service({textChunk("a"), textChunk("b")}, false);
        AIServiceResponeSequence stream = service.sendMessageStream({}, std::nullopt, std::nullopt);
        QCOMPARE(service.started, 0);
        const Collected result = QCoro::waitFor(collect(std::move(stream)));
        QCOMPARE(service.started, 1);
        QCOMPARE(result.texts, QStringList({"a", "b"}));
        QVERIFY(result.error.isEmpty());
    }

    void streamErrorReachesConsumerAfterChunks() {
        CannedChatService service({textChunk("a")}, true);
        const Collected result =
            QCoro::waitFor(collect(service.sendMessageStream({}, std::nullopt, std::nullopt)));
        QCOMPARE(result.texts, QStringList({"a"}));
        QCOMPARE(result.error, QStringLiteral("stream broke"));
    }

    void cancellingStopsStreamAtNextAwait() {
        CannedChatService service({textChunk("a"), textChunk("b"), textChunk("c")}, false);
        Cancellation cancellation;
        const Collected result = QCoro::waitFor(collect(
            service.sendMessageStream({}, std::nullopt, std::nullopt, cancellation), cancellation));
        QCOMPARE(result.texts, QStringList({"a"}));
        QVERIFY(result.cancelled);
    }

    void wholeReplyThroughInterface() {
        CannedChatService concrete({}, false);
        AIChatService &service = concrete;
        const auto response = QCoro::waitFor(service.sendMessage({}, std::nullopt, 10));
        QVERIFY(response.message.has_value());
        QCOMPARE(response.message->content, QStringLiteral("whole"));
        QCOMPARE(response.inputTokens, 3);
    }

    void shownErrorText() {
        const SampleErrorBody body;
        // For an AIServiceError the shown text is its errorText. For AppError and a plain
        // std::runtime_error, the message given at construction comes back unchanged.
        QCOMPARE(AIServiceError::displayText(body), QStringLiteral("type: invalid\n\nbad key"));
        QCOMPARE(QByteArray(body.what()), QByteArray("type: invalid\n\nbad key"));
        QCOMPARE(AIServiceError::displayText(AppError(QStringLiteral("Unsupported model x"))),
                 QStringLiteral("Unsupported model x"));
        QCOMPARE(AIServiceError::displayText(std::runtime_error("plain")), QStringLiteral("plain"));
    }
};

QTEST_GUILESS_MAIN(tst_AIChatServiceContract)
#include "tst_AIChatServiceContract.moc"
