/*
 * Shows a row of pages one at a time in a frameless scroll area with its scroll bars turned off,
 * with back and forward buttons floating over it. The pages sit side by side on a strip, each the
 * size of the viewport. Moving to a page animates the horizontal scroll value to the page index
 * times the viewport width. Button clicks and wheel turns both go through setCurrentPage, and
 * after each move the button that would lead past an end is faded to zero opacity.
 */
#include "ui/messages/HCarouselView.h"

#include "ui/kit/Buttons.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>

namespace {

// The opacity effect is made once per widget and then reused. The widget keeps its place and
// geometry; only its opacity changes.
void setShown(QWidget *w, bool shown) {
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(w->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(w);
        w->setGraphicsEffect(effect);
    }
    effect->setOpacity(shown ? 1.0 : 0.0);
}

} // namespace

HCarouselView::HCarouselView(const QList<QWidget *> &pages, QWidget *parent)
    : QWidget(parent)
    , m_pages(pages)
    , m_scroll(new QScrollArea(this))
    , m_strip(new QWidget)
    , m_back(new IconButton(QStringLiteral("chevron.left"), this))
    , m_forward(new IconButton(QStringLiteral("chevron.right"), this))
    , m_slide(new QVariantAnimation(this)) {
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_scroll, 0, 0);
    auto *overlay = new QHBoxLayout;
    overlay->setContentsMargins(8, 8, 8, 8);
    overlay->addWidget(m_back);
    overlay->addStretch();
    overlay->addWidget(m_forward);
    // The overlay shares grid cell 0,0 with the scroll area, so the buttons float over the pages
    // at its left and right edges.
    grid->addLayout(overlay, 0, 0);
    m_back->setControlSize(ControlSize::large);
    m_forward->setControlSize(ControlSize::large);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_strip);
    // Wheel events on the viewport are caught here, so the area never scrolls itself by pixels.
    m_scroll->viewport()->installEventFilter(this);
    // The pages are reparented into the strip; their sizes and positions are set in layoutPages.
    for (QWidget *page : m_pages)
        page->setParent(m_strip);
    m_slide->setDuration(250);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { m_scroll->horizontalScrollBar()->setValue(v.toInt()); });
    // The buttons do not check the bounds; at either end the one that would leave is hidden.
    connect(m_back, &QAbstractButton::clicked, this,
            [this] { setCurrentPage(m_currentPage.value_or(0) - 1); });
    connect(m_forward, &QAbstractButton::clicked, this,
            [this] { setCurrentPage(m_currentPage.value_or(0) + 1); });
    // With no pages, the current page stays empty and both buttons are faded out.
    if (!m_pages.isEmpty())
        m_currentPage = 0;
    updateButtons();
}

bool HCarouselView::backShown() const {
    // Both buttons are faded out when there is no current page.
    return m_currentPage && *m_currentPage > 0;
}

bool HCarouselView::forwardShown() const {
    return m_currentPage && *m_currentPage < contentCount() - 1;
}

void HCarouselView::setCurrentPage(int page) {
    m_currentPage = page;
    // Stopping first lets a new move start from where the running slide has reached. With a
    // 300-wide viewport, moving to page 2 animates the scroll value to 600.
    m_slide->stop();
    m_slide->setStartValue(m_scroll->horizontalScrollBar()->value());
    m_slide->setEndValue(page * m_scroll->viewport()->width());
    m_slide->start();
    updateButtons();
}

void HCarouselView::updateButtons() {
    setShown(m_back, backShown());
    setShown(m_forward, forwardShown());
}

void HCarouselView::layoutPages() {
    const QSize page = m_scroll->viewport()->size();
    // Three pages in a 300x200 viewport give a 900x200 strip, with page i at x = i*300.
    m_strip->resize(page.width() * int(m_pages.size()), page.height());
    for (int i = 0; i < m_pages.size(); ++i)
        m_pages[i]->setGeometry(i * page.width(), 0, page.width(), page.height());
    // After a resize the strip jumps to the current page without animating, because the old scroll
    // value belongs to the old page width.
    m_scroll->horizontalScrollBar()->setValue(m_currentPage.value_or(0) * page.width());
}

void HCarouselView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutPages();
}

// A wheel turn moves one page, so the strip always rests on a whole page.
bool HCarouselView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        const auto *wheel = static_cast<QWheelEvent *>(event);
        // A horizontal delta wins; otherwise the vertical one is used. A negative delta moves
        // forward one page.
        const int delta =
            wheel->angleDelta().x() ? wheel->angleDelta().x() : wheel->angleDelta().y();
        // With 3 pages on page 1, a delta of -120 gives qBound(0, 2, 2) = 2. The count check keeps
        // the bounds valid when there are no pages.
        if (delta != 0 && contentCount() > 0)
            setCurrentPage(
                qBound(0, m_currentPage.value_or(0) + (delta < 0 ? 1 : -1), contentCount() - 1));
        // Every wheel event on the viewport is consumed, even one with no delta, so the strip is
        // never left between pages.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
