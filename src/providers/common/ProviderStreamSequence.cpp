/*
 * Adapts a provider's stream of flat records into the neutral sequence of reply chunks, one chunk
 * per record in the order the records come.
 */
#include "providers/common/ProviderStreamSequence.h"

namespace {

::AIServiceResponeSequence::Generator
neutralChunks(QCoro::AsyncGenerator<ProviderStreamSequence::Reduced> records) {
    // Each record is awaited from the provider's generator and converted as it arrives, so nothing
    // is read ahead of the consumer.
    QCORO_FOREACH(const ProviderStreamSequence::Reduced &record, records)
    co_yield ProviderResponseSequence::chunk(record);
}

} // namespace

::AIServiceResponeSequence ProviderResponseSequence::make(const ProviderStreamSequence &sequence) {
    return neutralChunks(sequence.makeAsyncIterator());
}

AIService::NewChatResponseChunk
ProviderResponseSequence::chunk(const ProviderStreamSequence::Reduced &record) {
    AIService::NewChatResponseChunk result;
    if (record.role)
        result.role = AIService::roleFromRawValue(*record.role);
    result.messageContent = record.messageContent;
    // An id or index alone gives no tool call: such a record passes on as a chunk without one.
    if (record.toolCallName || record.toolCallPartialJson) {
        result.toolCall = AIService::NewChatResponseChunk::ToolCall{
            record.toolCallId, record.toolCallIndex, record.toolCallName,
            record.toolCallPartialJson};
    }
    // Token counts pass as given; absent ones stay absent.
    result.inputTokens = record.inputTokens;
    result.outputTokens = record.outputTokens;
    return result;
}
