#include "ui/markdown/MarkdownTextView.h"

#include "ui/kit/NamedColor.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QScrollBar>
#include <QTextBlock>

namespace {

std::function<void(const QUrl &)> &linkOpener() {
    static std::function<void(const QUrl &)> opener = [](const QUrl &url) {
        QDesktopServices::openUrl(url);
    };
    return opener;
}

} // namespace

MarkdownTextView::MarkdownTextView(QWidget *parent)
    : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Transparent over whatever the block draws behind it; only this role is set here, so the
    // text colour still comes from the surroundings.
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setMinimumWidth(10);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        if (InlineMarkdown::isOpenableLink(url.toString()))
            linkOpener()(url);
    });
}

void MarkdownTextView::setLinkOpener(std::function<void(const QUrl &)> opener) {
    linkOpener() = std::move(opener);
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
    const QString source = m_source;
    m_source.clear();
    m_stableChars = 0;
    render(source, m_mode);
}

void MarkdownTextView::setPadding(int padding) {
    document()->setDocumentMargin(padding);
    fitHeight();
}

InlineMarkdown::Style MarkdownTextView::style() const {
    InlineMarkdown::Style s;
    s.linkColor = NamedColor::color(QStringLiteral("v2a1"));
    s.codeBackground = NamedColor::color(QStringLiteral("Black White"), 0.08);
    s.lineSpacing = m_lineSpacing;
    return s;
}

void MarkdownTextView::render(const QString &text, Mode mode) {
    if (mode == m_mode && text == m_source && !document()->isEmpty())
        return;
    // A streaming text grows at its end: keep what cannot change and redo the rest.
    const bool continues = mode == m_mode && m_stableChars > 0 &&
                           QStringView(text).startsWith(QStringView(m_source).first(m_stableChars));
    if (!continues) {
        m_stableChars = 0;
        m_stablePosition = 0;
    }
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    if (continues) {
        cursor.setPosition(m_stablePosition);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else {
        document()->clear();
        cursor = QTextCursor(document());
    }
    QTextCharFormat base;
    base.setForeground(palette().color(QPalette::Text));
    const QStringView rest = QStringView(text).sliced(m_stableChars);
    if (mode == Mode::markdown) {
        // Up to the last paragraph break first, so that the next text can start from there.
        const qsizetype stable = InlineMarkdown::stablePrefix(rest);
        InlineMarkdown::insert(cursor, rest.first(stable), base, style());
        m_stableChars += stable;
        m_stablePosition = cursor.position();
        InlineMarkdown::insert(cursor, rest.sliced(stable), base, style());
    } else {
        QTextBlockFormat block = cursor.blockFormat();
        if (m_lineSpacing > 0)
            block.setLineHeight(m_lineSpacing, QTextBlockFormat::LineDistanceHeight);
        cursor.setBlockFormat(block);
        cursor.insertText(rest.toString(), base);
        m_stableChars = text.size();
        m_stablePosition = cursor.position();
    }
    cursor.endEditBlock();
    m_source = text;
    m_mode = mode;
    fitHeight();
}

QSize MarkdownTextView::sizeHint() const {
    return {100, qCeil(document()->size().height())};
}

QSize MarkdownTextView::minimumSizeHint() const {
    return {10, qCeil(document()->size().height())};
}

void MarkdownTextView::fitHeight() {
    const int h = qCeil(document()->size().height());
    if (h != height() || minimumHeight() != h)
        setFixedHeight(h);
}

void MarkdownTextView::resizeEvent(QResizeEvent *event) {
    QTextBrowser::resizeEvent(event);
    fitHeight();
}

void MarkdownTextView::changeEvent(QEvent *event) {
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        const QString source = m_source;
        m_source.clear();
        m_stableChars = 0;
        render(source, m_mode);
    }
}
