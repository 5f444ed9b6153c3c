/*
 * Builds the first-start pager: three pages in a stack between back and forward chevrons, with the
 * corner button and the last page's "Close" both ending in the `onClose` action. Free helpers
 * build the pages and share one label factory; the second page has a clickable row for each entry
 * of `providers()`. `m_contentCount` bounds which pages the pager reaches and which chevrons show.
 * It holds the constructor's argument until the first show, then the stack's page count. Every
 * page change goes through `setCurrentPage`, which clamps the index, refreshes the chevrons and,
 * once visible, moves the focus to the page's default button.
 */
#include "ui/onboarding/WelcomeView.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/FollowedColor.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/Typography.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Each helper label is word-wrapped plain text in a typography style, so characters such as '<'
// show literally; secondary labels draw with the palette's placeholder-text colour.
QLabel *text(const QString &content, TextStyle style, QWidget *parent, bool secondary = false) {
    auto *label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Typography::font(style));
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QWidget *bulletColumn(const QStringList &lines, QWidget *parent) {
    auto *column = new QWidget(parent);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    for (const QString &line : lines)
        layout->addWidget(text(line, TextStyle::body, column, true));
    return column;
}

QWidget *page1(QWidget *parent) {
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(20);
    // The stretches above and below keep the three lines centred vertically whatever the page
    // height.
    layout->addStretch();
    auto *welcome = text(QStringLiteral("Welcome to"), TextStyle::headline, page);
    FollowedColor::named(welcome, QPalette::WindowText, QStringLiteral("v2a1"));
    welcome->setAlignment(Qt::AlignCenter);
    auto *logo = text(QStringLiteral("Tavrin"), TextStyle::largeTitle, page);
    logo->setAlignment(Qt::AlignCenter);
    QFont logoFont = logo->font();
    logoFont.setBold(true);
    logo->setFont(logoFont);
    auto *tagline =
        text(QStringLiteral("The Best AI Assistants in One App."), TextStyle::body, page, true);
    tagline->setAlignment(Qt::AlignCenter);
    layout->addWidget(welcome);
    layout->addWidget(logo);
    layout->addWidget(tagline);
    layout->addStretch();
    return page;
}

// One provider row: a round badge, the name, its model families and a chevron. Clicking opens
// the provider's key page in the browser.
class ProviderLink final : public QFrame {
public:
    // The object name is the provider's name and the tooltip is its address. Tab can reach the
    // row, but a click does not give it focus, because the policy is TabFocus only.
    ProviderLink(const WelcomeView::Provider &provider, QWidget *parent)
        : QFrame(parent)
        , m_url(provider.url) {
        setObjectName(provider.name);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setToolTip(provider.url);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        // The badge shows the name's first letter, e.g. "G" for Google, or nothing for an empty
        // name; a 27-pixel radius on a 55-pixel square leaves it all but round.
        auto *badge = new QLabel(provider.name.left(1), this);
        badge->setFixedSize(55, 55);
        badge->setAlignment(Qt::AlignCenter);
        badge->setFont(Typography::font(TextStyle::title2));
        badge->setStyleSheet(QStringLiteral("background:%1;border-radius:27px;")
                                 .arg(NamedColor::color(QStringLiteral("v2b2")).name()));
        row->addWidget(badge);
        row->addWidget(text(provider.name, TextStyle::body, this));
        // One secondary footnote label per model family, in list order, between the name and the
        // chevron.
        for (const QString &family : provider.families)
            row->addWidget(text(family, TextStyle::footnote, this, true));
        auto *chevron = new QLabel(this);
        FollowedColor::symbol(chevron, QStringLiteral("chevron.right"), 14, QPalette::WindowText);
        row->addWidget(chevron);
        row->addStretch();
    }

protected:
    // Any mouse release delivered to the row opens the page, whatever button it was.
    void mouseReleaseEvent(QMouseEvent *) override { open(); }
    // From the keyboard: Tab reaches the row, Return or Space opens it.
    void keyPressEvent(QKeyEvent *event) override {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            open();
            return;
        default:
            QFrame::keyPressEvent(event);
        }
    }
    // Both focus handlers only ask for a repaint, which draws or drops the focus ring painted
    // below.
    void focusInEvent(QFocusEvent *event) override {
        QFrame::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent *event) override {
        QFrame::focusOutEvent(event);
        update();
    }
    void paintEvent(QPaintEvent *event) override {
        QFrame::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(NamedColor::color(QStringLiteral("v2a1")), 2));
        // The ring is 2 pixels wide, inset by 1 so the whole stroke stays inside the widget, with
        // 8-pixel corners.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }

private:
    void open() { QDesktopServices::openUrl(QUrl(m_url)); }

    QString m_url;
};

// Title and subtitle, then one ProviderLink per entry of providers() in their order, a divider
// with 10 points on either side, and a headline with bullets about the OpenAI key's further uses.
QWidget *page2(QWidget *parent) {
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->addStretch();
    auto *title = text(QStringLiteral("The App Requires API Keys"), TextStyle::headline, page);
    title->setAlignment(Qt::AlignCenter);
    auto *subtitle = text(QStringLiteral("Ensure you have at least one API key to get started!"),
                          TextStyle::body, page, true);
    subtitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(subtitle);
    // The provider rows sit in a nested layout, so their 5-point spacing differs from the page's
    // own.
    auto *list = new QVBoxLayout;
    list->setSpacing(5);
    for (const WelcomeView::Provider &provider : WelcomeView::providers())
        list->addWidget(new ProviderLink(provider, page));
    layout->addLayout(list);
    auto *divider = new QFrame(page);
    divider->setFrameShape(QFrame::HLine);
    layout->addSpacing(10);
    layout->addWidget(divider);
    layout->addSpacing(10);
    layout->addWidget(
        text(QStringLiteral("The OpenAI API is essential for additional functionalities."),
             TextStyle::headline, page));
    layout->addWidget(bulletColumn({QStringLiteral("· Image generation"),
                                    QStringLiteral("· Knowledge files search"),
                                    QStringLiteral("· Web content extractions")},
                                   page));
    layout->addStretch();
    return page;
}

} // namespace

// The list order is the order of the rows on the second page; each url is what its row opens and
// shows as its tooltip.
QList<WelcomeView::Provider> WelcomeView::providers() {
    return {
        {QStringLiteral("OpenAI"),
         {QStringLiteral("ChatGPT"), QStringLiteral("DALL·E")},
         QStringLiteral("https://platform.openai.com/")},
        {QStringLiteral("Anthropic"),
         {QStringLiteral("Claude")},
         QStringLiteral("https://console.anthropic.com/login")},
        {QStringLiteral("Groq"),
         {QStringLiteral("Llama"), QStringLiteral("Mixtral"), QStringLiteral("Gemma")},
         QStringLiteral("https://console.groq.com/login")},
        {QStringLiteral("Google"),
         {QStringLiteral("Gemini")},
         QStringLiteral("https://aistudio.google.com/app/apikey")},
    };
}

// Lays out the title, the privacy lines and a centred "Close" button between two stretches. The
// button's object name "Close" is what WelcomeView::defaultButton looks up, so renaming it leaves
// Return and the initial focus with no target on this page.
WelcomePage3::WelcomePage3(std::function<void()> onClose, QWidget *parent)
    : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 40, 20, 40);
    layout->setSpacing(30);
    layout->addStretch();
    auto *title = text(QStringLiteral("Stay Connected, Stay Secure."), TextStyle::headline, this);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(bulletColumn(
        // What holds on this system: no account, no sync, no other devices. Titles come from a
        // small model of a fixed preference list, whatever the chat's model, so the chat's text
        // reaches that provider as well; tools and knowledge files reach further services, too
        // many for a line each here.
        {QStringLiteral("· All your chats stay on this computer"),
         QStringLiteral("· A message goes to the provider of the model you chat with"),
         QStringLiteral("· A chat's title is asked of the first of Groq, OpenAI, Google and "
                        "Anthropic whose key is set: the chat's latest messages go there too, "
                        "whatever its model"),
         QStringLiteral("· Tools and knowledge files send parts of a chat to further services, "
                        "named in the README")},
        this));
    auto *close = new TextButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("Close"));
    // The action is copied into the lambda; an empty one makes the click do nothing.
    connect(close, &QAbstractButton::clicked, this, [onClose] {
        if (onClose)
            onClose();
    });
    layout->addWidget(close, 0, Qt::AlignCenter);
    layout->addStretch();
}

WelcomeView::WelcomeView(std::function<void()> onClose, int contentCount, QWidget *parent)
    : QWidget(parent)
    , m_onClose(std::move(onClose))
    , m_contentCount(contentCount) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    auto *closeButton = new CircleXButton(this);
    closeButton->setObjectName(QStringLiteral("CircleXButton"));
    closeButton->setAction([this] { close(); });
    outer->addWidget(closeButton, 0, Qt::AlignLeft | Qt::AlignTop);

    auto *row = new QHBoxLayout;
    m_back = new IconButton(QStringLiteral("chevron.left"), this);
    m_forward = new IconButton(QStringLiteral("chevron.right"), this);
    m_pages = new QStackedWidget(this);
    // Pages are added in order, so the stack index is the page number used by currentPage and
    // setCurrentPage; each page gets 40 points of side margin.
    for (QWidget *page : {page1(m_pages), page2(m_pages),
                          static_cast<QWidget *>(new WelcomePage3([this] { close(); }, m_pages))}) {
        page->setContentsMargins(40, 0, 40, 0);
        m_pages->addWidget(page);
    }
    row->addWidget(m_back, 0, Qt::AlignVCenter);
    row->addWidget(m_pages, 1);
    row->addWidget(m_forward, 0, Qt::AlignVCenter);
    outer->addLayout(row, 1);
    connect(m_back, &QAbstractButton::clicked, this, [this] { setCurrentPage(currentPage() - 1); });
    connect(m_forward, &QAbstractButton::clicked, this,
            [this] { setCurrentPage(currentPage() + 1); });
    // The arrows turn the pages wherever the focus is in the flow.
    for (const auto &[key, step] : {std::pair{Qt::Key_Left, -1}, std::pair{Qt::Key_Right, 1}}) {
        // The keys step from the current page and leave the bounds to setCurrentPage: Left on page
        // 0 asks for page -1, which is clamped back to 0.
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this,
                [this, step = step] { setCurrentPage(currentPage() + step); });
    }
    // Before the first show this hides the back chevron on page 0.
    updateChevrons();
}

// Before the last reachable page this is the forward chevron. On that page it is a button named
// "Close" among the current page's descendants, or null when there is none, e.g. on the providers
// page while contentCount is still 2.
QAbstractButton *WelcomeView::defaultButton() const {
    if (currentPage() < m_contentCount - 1)
        return m_forward;
    return m_pages->currentWidget()->findChild<QAbstractButton *>(QStringLiteral("Close"));
}

// With no default button, nothing is focused.
void WelcomeView::focusDefaultButton() {
    if (QAbstractButton *button = defaultButton())
        button->setFocus(Qt::TabFocusReason);
}

void WelcomeView::keyPressEvent(QKeyEvent *event) {
    // Return reaches the view when no button took it: it presses the page's default button,
    // the forward chevron or, on the last page, "Close".
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (QAbstractButton *button = defaultButton()) {
            button->click();
            return;
        }
    }
    // Other keys, and Return with no default button, go on to the base class.
    QWidget::keyPressEvent(event);
}

int WelcomeView::currentPage() const {
    return m_pages->currentIndex();
}

// Clamps to the range 0 through contentCount - 1: with the default count of 2 before the first
// show, setCurrentPage(2) lands on page 1. While hidden, the focus is left alone.
void WelcomeView::setCurrentPage(int page) {
    m_pages->setCurrentIndex(qBound(0, page, m_contentCount - 1));
    updateChevrons();
    if (isVisible())
        focusDefaultButton();
}

void WelcomeView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // From here on contentCount equals the stack's page count, 3, whatever the constructor
    // received, so the clamping and chevrons reach the last page.
    m_contentCount = m_pages->count(); // the pager offers every page once on screen
    updateChevrons();
    // After the sheet has given the focus to its first control.
    QTimer::singleShot(0, this, &WelcomeView::focusDefaultButton);
}

void WelcomeView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), NamedColor::color(QStringLiteral("White Black")));
}

// With three reachable pages, page 0 shows only forward, page 1 shows both and page 2 shows only
// back.
void WelcomeView::updateChevrons() {
    m_back->setVisible(currentPage() > 0);
    m_forward->setVisible(currentPage() < m_contentCount - 1);
}

// Does nothing when no action was given.
void WelcomeView::close() {
    if (m_onClose)
        m_onClose();
}
