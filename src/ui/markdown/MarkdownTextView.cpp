#include "ui/markdown/MarkdownTextView.h"

#include "core/util/BackgroundPool.h"
#include "ui/kit/NamedColor.h"
#include "ui/markdown/LazyTextLayout.h"
#include "ui/markdown/LinePieces.h"

#include <QAbstractTextDocumentLayout>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// Texts longer than this are put in over a few turns of the event loop, a slice at a time.
constexpr qsizetype fillInStepsFrom = 32 * LinePieces::pieceLength;
constexpr qint64 fillSliceNs = 8'000'000;

std::function<void(const QUrl &)> &linkOpener() {
    static std::function<void(const QUrl &)> opener = [](const QUrl &url) {
        QDesktopServices::openUrl(url);
    };
    return opener;
}

} // namespace

MarkdownTextView::MarkdownTextView(QWidget *parent)
    : QWidget(parent)
    , m_document(new QTextDocument(this)) {
    prepareDocument(m_document, font());
    m_interaction.setDocument(m_document);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(10);
    // Text grows downwards: a taller view only paints its new strip (a new width repaints all).
    setAttribute(Qt::WA_StaticContents);
    connect(this, &MarkdownTextView::anchorClicked, this, &MarkdownTextView::openLink);
}

void MarkdownTextView::prepareDocument(QTextDocument *document, const QFont &font) {
    document->setUndoRedoEnabled(false);
    document->setDocumentMargin(0);
    document->setDefaultFont(font);
}

void MarkdownTextView::setLinkOpener(std::function<void(const QUrl &)> opener) {
    linkOpener() = std::move(opener);
}

void MarkdownTextView::openLink(const QUrl &url) {
    if (InlineMarkdown::isOpenableLink(url.toString()))
        linkOpener()(url);
}

InlineMarkdown::Style MarkdownTextView::markdownStyle(qreal lineSpacing) {
    InlineMarkdown::Style s;
    s.linkColor = NamedColor::color(QStringLiteral("v2a1"));
    s.codeBackground = NamedColor::color(QStringLiteral("Black White"), 0.08);
    s.lineSpacing = lineSpacing;
    return s;
}

void MarkdownTextView::setMarkdown(const QString &text) {
    render(text, Mode::markdown);
}

void MarkdownTextView::setVerbatim(const QString &text) {
    render(text, Mode::verbatim);
}

void MarkdownTextView::setLineSpacing(qreal spacing) {
    if (qFuzzyCompare(spacing + 1, m_lineSpacing + 1))
        return;
    m_lineSpacing = spacing;
    rerender();
}

void MarkdownTextView::setPadding(int padding) {
    if (qFuzzyCompare(m_document->documentMargin(), qreal(padding)))
        return;
    wake(false, true);
    m_document->setDocumentMargin(padding);
    contentChanged();
}

void MarkdownTextView::rerender() {
    if (m_resting) {
        // Made again in the new font or spacing, whose height is another; then at rest again.
        wake(false, true);
        restIfWanted();
        return;
    }
    const QString source = m_source;
    m_source.clear();
    m_stableChars = 0;
    render(source, m_mode);
}

void MarkdownTextView::render(const QString &text, Mode mode) {
    if (m_resting) {
        if (mode == m_mode && text == m_source)
            return;
        // Another text: put in as a new one (the document is empty).
        m_resting = false;
        m_source.clear();
    }
    if (!m_waking)
        m_holdHeight = false;
    if (mode == m_mode && text == m_source && (m_filling || !m_document->isEmpty()))
        return;
    stopFilling();
    // A long text is laid out lazily, in pieces: Qt's own layout would lay it out whole, and
    // again at each width a layout asks about.
    const bool lazy = text.size() > LinePieces::longestBlock;
    const bool switching = lazy != (m_lazyLayout != nullptr);
    if (switching)
        setLazyLayout(lazy);
    // A very long text that is not the one shown grown (a message sent or opened, not a reply
    // streaming in) is made ready on the thread pool and put in over a few turns of the event
    // loop: parsing and inserting megabytes at once stalls the window for a large part of a
    // second.
    const bool grows = mode == m_mode && !m_source.isEmpty() && text.startsWith(m_source);
    if (text.size() > fillInStepsFrom && !grows) {
        m_document->clear();
        m_stableChars = 0;
        m_stablePosition = 0;
        m_source = text;
        m_mode = mode;
        m_filling = true;
        contentChanged();
        fill(this, text, mode, m_fillGeneration);
        return;
    }
    // A streaming text grows at its end: keep what cannot change and redo the rest.
    const bool continues = !switching && mode == m_mode && m_stableChars > 0 &&
                           QStringView(text).startsWith(QStringView(m_source).first(m_stableChars));
    if (!continues) {
        m_stableChars = 0;
        m_stablePosition = 0;
    }
    // Only the text from the first block that changes down needs painting again: a streamed
    // reply would otherwise repaint (and shape again) every visible line on every piece.
    int changedTop = 0;
    if (continues && m_height >= 0) {
        const QTextBlock first = m_document->findBlock(m_stablePosition);
        changedTop = qFloor(m_document->documentLayout()->blockBoundingRect(first).top());
    }
    QTextCursor cursor(m_document);
    cursor.beginEditBlock();
    if (continues) {
        cursor.setPosition(m_stablePosition);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else {
        m_document->clear();
        cursor = QTextCursor(m_document);
    }
    const InlineMarkdown::Style style = markdownStyle(m_lineSpacing);
    const QTextBlockFormat block = InlineMarkdown::prepareBlock(cursor, style);
    const Prepared prepared = prepare(QStringView(text).sliced(m_stableChars), mode, lazy);
    const QTextCharFormat base = baseFormat();
    // Up to the last paragraph break first, so that the next text can start from there.
    InlineMarkdown::insertRuns(cursor, prepared.runs, 0, prepared.stableRuns, block, base, style);
    m_stableChars += prepared.stableChars;
    m_stablePosition = cursor.position();
    InlineMarkdown::insertRuns(cursor, prepared.runs, prepared.stableRuns, prepared.runs.size(),
                               block, base, style);
    cursor.endEditBlock();
    m_source = text;
    m_mode = mode;
    contentChanged(changedTop);
}

QTextCharFormat MarkdownTextView::baseFormat() const {
    QTextCharFormat base;
    base.setForeground(palette().color(QPalette::Text));
    return base;
}

MarkdownTextView::Prepared MarkdownTextView::prepare(QStringView text, Mode mode, bool lazy) {
    Prepared prepared;
    if (mode == Mode::markdown) {
        prepared.stableChars = InlineMarkdown::stablePrefix(text);
        prepared.runs = InlineMarkdown::markdownRuns(text.first(prepared.stableChars), lazy);
        prepared.stableRuns = prepared.runs.size();
        prepared.runs += InlineMarkdown::markdownRuns(text.sliced(prepared.stableChars), lazy);
    } else {
        // All of it, but a carriage return at the end: its line feed may be next, and the two
        // are one line break.
        prepared.stableChars = text.endsWith(u'\r') ? text.size() - 1 : text.size();
        prepared.runs = InlineMarkdown::verbatimRuns(text.first(prepared.stableChars), lazy);
        prepared.stableRuns = prepared.runs.size();
        if (prepared.stableChars < text.size())
            prepared.runs += InlineMarkdown::verbatimRuns(text.sliced(prepared.stableChars), lazy);
    }
    return prepared;
}

QCoro::Task<> MarkdownTextView::fill(QPointer<MarkdownTextView> self, QString text, Mode mode,
                                     int generation) {
    QFuture<Prepared> preparing = QtConcurrent::run(
        BackgroundPool::instance(), [text, mode] { return prepare(text, mode, true); });
    // A pool that is done before the future is awaited would have the text go in here, inside
    // the call that set it: the event loop runs first, whatever the pool's speed.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || self->m_fillGeneration != generation)
        co_return;
    const Prepared prepared = co_await preparing;
    if (!self || self->m_fillGeneration != generation)
        co_return;
    QTextCursor cursor(self->m_document);
    const InlineMarkdown::Style style = markdownStyle(self->m_lineSpacing);
    const QTextBlockFormat block = InlineMarkdown::prepareBlock(cursor, style);
    int stablePosition = 0;
    for (qsizetype next = 0;;) {
        // A few milliseconds at a time, then the event loop runs (and paints what is in).
        const QTextCharFormat base = self->baseFormat();
        QElapsedTimer slice;
        slice.start();
        cursor.beginEditBlock();
        while (next < prepared.runs.size() && slice.nsecsElapsed() < fillSliceNs) {
            qsizetype to = std::min(next + 8, prepared.runs.size());
            if (next < prepared.stableRuns)
                to = std::min(to, prepared.stableRuns);
            InlineMarkdown::insertRuns(cursor, prepared.runs, next, to, block, base, style);
            if (to == prepared.stableRuns)
                stablePosition = cursor.position();
            next = to;
        }
        cursor.endEditBlock();
        if (next == prepared.runs.size()) {
            self->m_stableChars = prepared.stableChars;
            self->m_stablePosition = stablePosition;
            self->m_filling = false;
            self->contentChanged();
            co_return;
        }
        self->contentChanged();
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self || self->m_fillGeneration != generation)
            co_return;
    }
}

void MarkdownTextView::stopFilling() {
    ++m_fillGeneration;
    m_filling = false;
}

void MarkdownTextView::setLazyLayout(bool lazy) {
    // Emptied first: the new layout would otherwise lay out the old text.
    m_document->clear();
    m_lazyLayout = lazy ? new LazyTextLayout(m_document) : nullptr;
    m_document->setDocumentLayout(m_lazyLayout);
    if (!m_lazyLayout)
        return;
    // Lines laid out from the event loop change the height.
    connect(m_lazyLayout, &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        const int h = contentHeight();
        if (h != m_height) {
            m_height = h;
            updateGeometry();
        }
        update();
    });
    // Every line is laid out: a view out of sight may rest now.
    connect(m_lazyLayout, &QAbstractTextDocumentLayout::update, this,
            &MarkdownTextView::restIfWanted);
}

void MarkdownTextView::setResting(bool resting) {
    m_restWanted = resting;
    if (resting)
        restIfWanted();
    else
        wake(true, true);
}

void MarkdownTextView::restIfWanted() {
    if (!m_restWanted || m_resting || m_waking || isLayingOut() || hasSelection() || hasFocus() ||
        m_document->isEmpty())
        return;
    m_restWidth = m_document->textWidth();
    m_restHeight = qCeil(m_document->size().height());
    m_resting = true;
    m_holdHeight = false;
    m_document->clear();
    m_stableChars = 0;
    m_stablePosition = 0;
}

void MarkdownTextView::wake(bool holdHeight, bool layOutNow) {
    if (!m_resting)
        return;
    m_resting = false;
    m_waking = true;
    m_holdHeight = holdHeight;
    const QString text = std::exchange(m_source, QString());
    render(text, m_mode);
    if (layOutNow && m_lazyLayout && !m_filling)
        m_lazyLayout->layOutAll();
    m_waking = false;
}

int MarkdownTextView::lineStartAt(int y) const {
    if (m_resting || m_document->isEmpty())
        return -1;
    return m_document->documentLayout()->hitTest(QPointF(0, y), Qt::FuzzyHit);
}

int MarkdownTextView::lineTop(int position) const {
    if (m_resting || position < 0 || position >= m_document->characterCount())
        return -1;
    const QTextBlock block = m_document->findBlock(position);
    // Lays the block out if it is not yet.
    const QRectF box = m_document->documentLayout()->blockBoundingRect(block);
    const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
    return qRound(box.top() + (line.isValid() ? line.y() : 0));
}

bool MarkdownTextView::isLayingOut() const {
    return m_filling || (m_lazyLayout && m_lazyLayout->isLayingOut());
}

int MarkdownTextView::contentHeight() const {
    if (m_resting || (m_holdHeight && isLayingOut() && m_document->textWidth() == m_restWidth))
        return m_restHeight;
    return qCeil(m_document->size().height());
}

// Only a change of height concerns the layout; a text that grows within its last line repaints
// itself and nothing else.
void MarkdownTextView::contentChanged(int changedTop) {
    const bool widthChanged = m_document->textWidth() != width();
    if (widthChanged)
        m_document->setTextWidth(width());
    const int h = contentHeight();
    if (h != m_height) {
        m_height = h;
        updateGeometry();
    }
    if (widthChanged || changedTop <= 0)
        update();
    else
        update(0, changedTop, width(), height() - changedTop);
    restIfWanted();
}

int MarkdownTextView::heightForWidth(int width) const {
    if (m_resting) {
        if (width == m_restWidth)
            return m_restHeight;
        // Measured at another width (the list is resized): laid out at it, then at rest again.
        auto *self = const_cast<MarkdownTextView *>(this);
        self->wake(false, false);
        m_document->setTextWidth(width);
        if (m_lazyLayout && !m_filling)
            m_lazyLayout->layOutAll();
        const int h = contentHeight();
        self->restIfWanted();
        return h;
    }
    // Measuring at a width lays the document out at it: the view is about to be given that width.
    if (m_document->textWidth() != width)
        m_document->setTextWidth(width);
    return contentHeight();
}

QSize MarkdownTextView::sizeHint() const {
    return {100, heightForWidth(width())};
}

QSize MarkdownTextView::minimumSizeHint() const {
    return {10, heightForWidth(width())};
}

void MarkdownTextView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (m_resting) {
        if (width() == m_restWidth)
            return;
        wake(false, false); // and measured at the new width below
    }
    // With static contents Qt paints only the strip a resize uncovers; at a new width every line
    // may wrap anew. The layout that gave this width has usually measured the text at it
    // already, so the document's width alone cannot tell that the pixels are stale.
    if (event->oldSize().width() != width())
        update();
    if (m_document->textWidth() != width()) {
        m_document->setTextWidth(width());
        update();
        const int h = contentHeight();
        if (h != m_height) {
            m_height = h;
            updateGeometry();
        }
    }
    restIfWanted();
}

void MarkdownTextView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_document->setDefaultFont(font());
        rerender();
    } else if (event->type() == QEvent::PaletteChange && !m_resting) {
        // At rest, nothing is drawn: woken, it is put in in the palette of then.
        rerender();
    }
}

void MarkdownTextView::paintEvent(QPaintEvent *event) {
    // In sight after all: it stays awake until it is asked to rest again.
    if (m_resting) {
        m_restWanted = false;
        wake(true, true);
    }
    // A layout may have measured the document at another width than the one it gave.
    if (m_document->textWidth() != width())
        m_document->setTextWidth(width());
    QPainter p(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.clip = event->rect();
    context.selections = m_interaction.selections(palette());
    p.setClipRect(event->rect());
    m_document->documentLayout()->draw(&p, context);
}

void MarkdownTextView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_interaction.press(event->position(), event->modifiers() & Qt::ShiftModifier);
    update();
}

void MarkdownTextView::mouseMoveEvent(QMouseEvent *event) {
    if (event->buttons() & Qt::LeftButton) {
        if (m_interaction.drag(event->position()))
            update();
    } else {
        setCursor(textCursorShape(m_interaction, event->position()));
    }
}

void MarkdownTextView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QString href = m_interaction.release(event->position());
    if (!href.isEmpty())
        emit anchorClicked(QUrl(href));
}

void MarkdownTextView::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_interaction.selectWordAt(event->position());
    update();
}

void MarkdownTextView::keyPressEvent(QKeyEvent *event) {
    if (m_interaction.keyPress(event))
        update();
    else
        QWidget::keyPressEvent(event);
}

void MarkdownTextView::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    if (m_interaction.focusOut(event))
        update();
    restIfWanted();
}

void MarkdownTextView::contextMenuEvent(QContextMenuEvent *event) {
    m_interaction.showContextMenu(this, event->globalPos(), event->pos());
    update();
}
