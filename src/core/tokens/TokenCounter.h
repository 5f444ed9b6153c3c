#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <QCoroTask>

#include <optional>

class Tokenizer;

// Every budget of the system is counted in cl100k_base tokens of the JSON text of a value, the
// quotes and escapes included: "" costs the tokens of two quotation marks and an absent text the
// tokens of null. When no encoding can be had every count is 0; nothing is thrown or printed.
//
// These three are for coroutines on a thread with an event loop: the rank table is loaded on
// the thread pool on first use, and long texts are counted there too.
QCoro::Task<qint64> countTokens(QString text);
QCoro::Task<qint64> countContextTokens(QList<std::optional<QString>> texts);
QCoro::Task<qint64> countKnowledgeTokens(std::optional<QString> text);

// The same counts computed on the calling thread, for work already running on the thread pool
// (the first call anywhere loads the rank table, a few milliseconds).
namespace TokenCounter {

qint64 countTokens(QStringView text);
qint64 countContextTokens(const QList<std::optional<QString>> &texts);
qint64 countKnowledgeTokens(const std::optional<QString> &text);

// The number of tokens of a JSON text in an encoding; 0 without an encoding.
qint64 countJson(const Tokenizer *encoding, QByteArrayView json);

// The most UTF-8 bytes a text may hold and still count no more than `tokens` by the counters
// above: every token holds a bounded number of bytes, so a longer text is over the count
// whatever it says. Lets a caller refuse a file by its size before reading it.
qint64 mostBytesWithin(qint64 tokens);

} // namespace TokenCounter
