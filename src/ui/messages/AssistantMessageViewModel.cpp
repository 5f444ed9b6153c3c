/*
 * Submits reply text to a Markdown actor for parsing, then keeps whatever blocks it reports back
 * and announces each replacement through markdownChanged.
 */
#include "ui/messages/AssistantMessageViewModel.h"

#include "markdown/MarkdownActor.h"

AssistantMessageViewModel::AssistantMessageViewModel(QObject *parent)
    : QObject(parent)
    , m_actor(new MarkdownActor(this)) {
    connect(m_actor, &MarkdownActor::parsed, this, &AssistantMessageViewModel::setMarkdown);
}

void AssistantMessageViewModel::setMarkdown(const MarkdownBlocks &blocks) {
    // The blocks are replaced whole with no comparison against the old ones, so every parse result
    // emits a change, even an identical one.
    m_markdown = blocks;
    emit markdownChanged();
}

void AssistantMessageViewModel::parse(const std::optional<QString> &text) {
    if (text)
        m_actor->submit(*text);
}
