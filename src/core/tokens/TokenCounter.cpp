#include "core/tokens/TokenCounter.h"

#include "core/tokens/Tokenizer.h"
#include "core/util/BackgroundPool.h"
#include "core/util/JsonText.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <functional>
#include <limits>

namespace {

// Counts are taken in the encoding of this model, whatever model a chat uses.
constexpr std::string_view countingModel = "gpt-3.5-turbo";

// JSON texts up to this size are counted on the caller's thread once the table is loaded:
// about a millisecond of work, less than a round trip through the pool.
constexpr qsizetype inlineLimit = 64 * 1024;

qint64 countNow(QByteArrayView json) {
    return TokenCounter::countJson(Tokenizer::forModel(countingModel), json);
}

QCoro::Task<qint64> countLater(QByteArray json) {
    if (Tokenizer::isCl100kLoaded() && json.size() <= inlineLimit)
        co_return countNow(json);
    // Awaited from a named variable: g++ 12 ends the life of a temporary awaited inside
    // co_return too early, and the resumed coroutine then reads freed memory.
    QFuture<qint64> future =
        QtConcurrent::run(BackgroundPool::instance(), [json] { return countNow(json); });
    co_return co_await future;
}

// A long text is also written as JSON on the pool: escaping megabytes is a stall of its own.
QCoro::Task<qint64> countLater(std::function<QByteArray()> json, qsizetype characters) {
    if (characters <= inlineLimit) {
        const qint64 count = co_await countLater(json());
        co_return count;
    }
    QFuture<qint64> future =
        QtConcurrent::run(BackgroundPool::instance(), [json] { return countNow(json()); });
    co_return co_await future;
}

} // namespace

QCoro::Task<qint64> countTokens(QString text) {
    return countLater([text] { return JsonText::string(text); }, text.size());
}

QCoro::Task<qint64> countContextTokens(QList<std::optional<QString>> texts) {
    qsizetype characters = 0;
    for (const std::optional<QString> &text : texts)
        characters += text ? text->size() : 0;
    return countLater([texts] { return JsonText::stringArray(texts); }, characters);
}

QCoro::Task<qint64> countKnowledgeTokens(std::optional<QString> text) {
    return countLater(JsonText::optionalString(text));
}

namespace TokenCounter {

qint64 countTokens(QStringView text) {
    return countNow(JsonText::string(text));
}

qint64 countContextTokens(const QList<std::optional<QString>> &texts) {
    return countNow(JsonText::stringArray(texts));
}

qint64 countKnowledgeTokens(const std::optional<QString> &text) {
    return countNow(JsonText::optionalString(text));
}

qint64 mostBytesWithin(qint64 tokens) {
    if (tokens < 0)
        return -1;
    const Tokenizer *encoding = Tokenizer::forModel(countingModel);
    // Without the encoding every count is 0: any size fits.
    if (!encoding)
        return std::numeric_limits<qint64>::max();
    const auto longest = qint64(encoding->longestToken());
    if (tokens > std::numeric_limits<qint64>::max() / longest)
        return std::numeric_limits<qint64>::max();
    return tokens * longest;
}

qint64 countJson(const Tokenizer *encoding, QByteArrayView json) {
    if (!encoding)
        return 0;
    return qint64(encoding->count(std::string_view(json.data(), std::size_t(json.size()))));
}

} // namespace TokenCounter
