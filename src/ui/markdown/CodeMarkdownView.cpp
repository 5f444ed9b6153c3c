/*
 * Builds a fenced code block: a header row with the language label and the copy button sits above
 * a MarkdownTextView that holds the code verbatim. The widget paints its own black rounded
 * background. setCode updates the stored text, the label and the view. copy puts the text on the
 * clipboard and shows a checkmark for one second. heightForWidth repeats the layout's margins and
 * spacing, and resizeEvent limits repaints when the block only grows taller.
 */
#include "ui/markdown/CodeMarkdownView.h"

#include "ui/kit/Clipboard.h"
#include "ui/kit/SystemSymbol.h"
#include "ui/kit/Typography.h"
#include "ui/markdown/MarkdownTextView.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Used on all four sides, so heightForWidth adds it twice in height and takes it twice from the
// width.
constexpr int blockPadding = 15;
constexpr int headerSpacing = 10;

} // namespace

// A plain button showing one white symbol in a 20 by 20 frame.
class CopyButton final : public QAbstractButton {
public:
    explicit CopyButton(QWidget *parent)
        : QAbstractButton(parent) {
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    // The symbol is kept only as the accessible name; paintEvent reads it back through symbol().
    void setSymbol(const QString &symbol) {
        setAccessibleName(symbol);
        update();
    }
    QString symbol() const { return accessibleName(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        // The 20 by 20 frame less 2 on each side leaves a 16 by 16 target, matching the pixmap
        // size asked for.
        p.drawPixmap(rect().adjusted(2, 2, -2, -2),
                     SystemSymbol::pixmap(symbol(), 16, Qt::white, devicePixelRatioF()));
    }
};

CodeMarkdownView::CodeMarkdownView(const QString &text, const std::optional<QString> &language,
                                   QWidget *parent)
    : QWidget(parent)
    , m_languageLabel(new QLabel(this))
    , m_copyButton(new CopyButton(this))
    , m_code(new MarkdownTextView(this)) {
    // Every text role is set to white so the label and the code draw on the black fill.
    QPalette pal = palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(role, Qt::white);
    setPalette(pal);
    // A streamed block grows at its bottom: a taller view paints its new strip and the band of
    // its old bottom corners (see resizeEvent), not every line of code again.
    setAttribute(Qt::WA_StaticContents);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(blockPadding, blockPadding, blockPadding, blockPadding);
    layout->setSpacing(headerSpacing);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    m_languageLabel->setTextFormat(Qt::PlainText);
    m_languageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_languageLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    header->addWidget(m_languageLabel, 1);
    header->addStretch();
    header->addWidget(m_copyButton);
    layout->addLayout(header);
    layout->addWidget(m_code);
    m_copyButton->setSymbol(QStringLiteral("doc.on.clipboard"));
    connect(m_copyButton, &QAbstractButton::clicked, this, &CodeMarkdownView::copy);
    setCode(text, language);
    applyFonts();
}

QAbstractButton *CodeMarkdownView::copyButton() const {
    return m_copyButton;
}

void CodeMarkdownView::setCode(const QString &text, const std::optional<QString> &language) {
    m_text = text;
    m_language = language;
    // With no language the label is hidden, so heightForWidth uses only the button's height for
    // the header.
    m_languageLabel->setVisible(language.has_value());
    m_languageLabel->setText(language ? capitalized(*language) : QString());
    m_code->setVerbatim(text);
}

void CodeMarkdownView::setCornerRadius(int radius) {
    m_cornerRadius = radius;
    update();
}

void CodeMarkdownView::copy() {
    Clipboard::copy(m_text);
    setCopied(true);
}

void CodeMarkdownView::setCopied(bool copied) {
    if (m_copied == copied)
        return;
    m_copied = copied;
    m_copyButton->setSymbol(copied ? QStringLiteral("checkmark")
                                   : QStringLiteral("doc.on.clipboard"));
    // Only the change to true starts the reset; pressing again while the checkmark shows copies
    // but does not extend it.
    if (copied)
        QTimer::singleShot(1000, this, [this] { setCopied(false); });
}

int CodeMarkdownView::heightForWidth(int width) const {
    int header = m_copyButton->height();
    if (!m_languageLabel->isHidden())
        header = qMax(header, m_languageLabel->sizeHint().height());
    // For example, with a 20-pixel button, no label and code 100 high at width minus 30, the
    // result is 15 + 20 + 10 + 100 + 15 = 160.
    return blockPadding + header + headerSpacing +
           m_code->heightForWidth(width - 2 * blockPadding) + blockPadding;
}

QString CodeMarkdownView::capitalized(const QString &text) {
    QString out = text.toLower();
    bool wordStart = true;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        // Only space, tab, CR and LF separate words, so "objective c" becomes "Objective C".
        const bool separator = c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
        if (wordStart && !separator)
            out[i] = c.toUpper();
        wordStart = separator;
    }
    return out;
}

void CodeMarkdownView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // A new font gives a new monospaced font for both the label and the code.
    if (event->type() == QEvent::FontChange)
        applyFonts();
}

void CodeMarkdownView::applyFonts() {
    const QFont mono = Typography::monospaced(font());
    m_languageLabel->setFont(mono);
    m_code->setFont(mono);
}

void CodeMarkdownView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const QSize old = event->oldSize();
    // A change of width or a shrink moves the corners everywhere, so the whole block repaints. For
    // example, with radius 8, growing from 100 to 120 repaints only y 92 to 120.
    if (old.width() != width() || old.height() > height()) {
        update();
    } else if (old.height() < height()) {
        // The rounded corners were drawn at the old bottom edge.
        const int top = qMax(0, old.height() - m_cornerRadius);
        update(0, top, width(), height() - top);
    }
}

void CodeMarkdownView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    // Only the background is painted; the child widgets draw themselves over it.
    p.fillPath(path, Qt::black);
}
