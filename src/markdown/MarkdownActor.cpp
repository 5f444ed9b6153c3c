#include "markdown/MarkdownActor.h"

#include "core/util/BackgroundPool.h"
#include "markdown/MarkdownStream.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

MarkdownActor::MarkdownActor(QObject *parent)
    : QObject(parent)
    , m_stream(std::make_shared<MarkdownStream>()) {}

MarkdownActor::~MarkdownActor() = default;

void MarkdownActor::submit(const QString &text) {
    ++m_submitted;
    m_pending = text;
    m_hasPending = true;
    if (!m_running)
        startNext();
}

void MarkdownActor::startNext() {
    m_running = true;
    m_hasPending = false;
    const quint64 generation = m_submitted;
    // The task holds the stream, so a running parse outlives an actor that goes away. The result
    // comes back through a watcher that is the actor's child, so it goes with the actor (a
    // continuation with the actor as context must not outlive it: Qt asserts on that).
    auto *watcher = new QFutureWatcher<MarkdownBlocks>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        const MarkdownBlocks blocks = watcher->result();
        watcher->deleteLater();
        m_running = false;
        if (generation == m_submitted)
            emit parsed(blocks);
        if (m_hasPending)
            startNext();
    });
    watcher->setFuture(QtConcurrent::run(
        BackgroundPool::instance(),
        [stream = m_stream, text = std::move(m_pending)] { return stream->parse(text); }));
}
