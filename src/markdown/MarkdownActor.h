#pragma once

#include "markdown/Markdown.h"

#include <QObject>

class MarkdownStream;

// Runs the parses of one reply one at a time, off the GUI thread. Only the newest text counts:
// texts submitted while a parse runs are folded into one, and a result that is older than the
// newest submitted text is dropped, so a finished reply never shows the blocks of a shorter text.
class MarkdownActor final : public QObject {
    Q_OBJECT
public:
    explicit MarkdownActor(QObject *parent = nullptr);
    ~MarkdownActor() override;

    void submit(const QString &text);
    bool isIdle() const { return !m_running && !m_hasPending; }

signals:
    // Emitted on the actor's thread with the blocks of the newest submitted text.
    void parsed(const MarkdownBlocks &blocks);

private:
    void startNext();

    std::shared_ptr<MarkdownStream> m_stream;
    QString m_pending;
    bool m_hasPending = false;
    bool m_running = false;
    quint64 m_submitted = 0;
};
