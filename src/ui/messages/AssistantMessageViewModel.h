#pragma once

#include "markdown/Markdown.h"

#include <QObject>

#include <optional>

class MarkdownActor;

// The parsed blocks of one assistant reply. Parsing runs on the reply's own actor, off the GUI
// thread; the blocks of the newest text requested are assigned on the GUI thread. UI-free.
class AssistantMessageViewModel final : public QObject {
    Q_OBJECT
public:
    explicit AssistantMessageViewModel(QObject *parent = nullptr);

    MarkdownActor *actor() const { return m_actor; }
    const MarkdownBlocks &markdown() const { return m_markdown; }
    void setMarkdown(const MarkdownBlocks &blocks);

    // No text: nothing happens and the blocks stay. Returns at once.
    void parse(const std::optional<QString> &text);

signals:
    void markdownChanged();

private:
    MarkdownActor *m_actor;
    MarkdownBlocks m_markdown;
};
