#include "ui/chat/ChatWindowToolbar.h"

#include "core/chat/Chat.h"
#include "core/settings/NotificationCenter.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/EditableTitle.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/FollowedColor.h"
#include "ui/kit/SystemSymbol.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <algorithm>

namespace {
constexpr int titleGap = 8;
} // namespace

int ChatWindowToolbar::maxTitleWidth(int titleWidth) {
    return titleWidth > 351 ? titleWidth - 350 : 100;
}

ChatWindowToolbar::ChatWindowToolbar(ChatViewModel *viewModel, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(viewModel) {
    setFixedHeight(barHeight);
    auto *left = new QHBoxLayout(this);
    // The menu's padding on the leading side: a spacing item, which a right-to-left layout
    // mirrors with the buttons, where it would keep a margin on the left.
    left->setContentsMargins(0, 0, 0, 0);
    left->addSpacing(20);

    m_newChat = new IconButton(QStringLiteral("plus.bubble.fill"), this);
    m_newChat->setObjectName(QStringLiteral("newChatMenu"));
    m_newChat->setToolTip(QStringLiteral("Start new chat"));
    m_newChatMenu = new QMenu(m_newChat);
    QAction *temporary = m_newChatMenu->addAction(QStringLiteral("&Temporary"), this, [this] {
        if (m_onNewChat)
            m_onNewChat(true);
    });
    QAction *persistent = m_newChatMenu->addAction(QStringLiteral("&Persistent"), this, [this] {
        if (m_onNewChat)
            m_onNewChat(false);
    });
    FollowedColor::redraw(this, [this, temporary, persistent] {
        const QColor colour = palette().color(QPalette::WindowText);
        temporary->setIcon(SystemSymbol::icon(QStringLiteral("icloud.slash"), 16, colour));
        persistent->setIcon(SystemSymbol::icon(QStringLiteral("icloud.and.arrow.up"), 16, colour));
    });
    connect(m_newChat, &QAbstractButton::clicked, this, [this] {
        m_newChatMenu->popup(m_newChat->mapToGlobal(QPoint(0, m_newChat->height())));
    });
    left->addWidget(m_newChat);

    auto *inner = new QHBoxLayout;
    m_fragments = new IconButton(QStringLiteral("folder.fill"), this);
    m_fragments->setObjectName(QStringLiteral("fragments"));
    connect(m_fragments, &QAbstractButton::clicked, this, [this] {
        if (m_openWindow)
            m_openWindow(fragmentsScene);
    });
    m_knowledge = new IconButton(QStringLiteral("books.vertical.fill"), this);
    m_knowledge->setObjectName(QStringLiteral("knowledge"));
    connect(m_knowledge, &QAbstractButton::clicked, this, &ChatWindowToolbar::openKnowledge);
    m_keep = new TextButton(keepText, this);
    m_keep->setObjectName(QStringLiteral("keep"));
    m_keep->setLeadingSymbol(QStringLiteral("square.and.arrow.down.fill"));
    m_keep->setToolTip(keepToolTip);
    connect(m_keep, &QAbstractButton::clicked, this, &ChatWindowToolbar::keep);
    inner->addWidget(m_fragments);
    inner->addWidget(m_knowledge);
    inner->addWidget(m_keep);
    left->addLayout(inner);
    left->addStretch(1);

    // Centred over the whole bar and drawn above the left row; placed by hand.
    m_titleRow = new QWidget(this);
    auto *row = new QHBoxLayout(m_titleRow);
    row->setContentsMargins(0, 0, 0, 0);
    m_cloud = new QLabel(m_titleRow);
    m_cloud->setObjectName(QStringLiteral("temporarySymbol"));
    FollowedColor::symbol(m_cloud, QStringLiteral("icloud.slash"), 16, QPalette::PlaceholderText);
    m_cloud->setContentsMargins(0, 1, 0, 0);
    m_title = new EditableTitle(m_titleRow);
    row->addWidget(m_cloud);
    row->addWidget(m_title, 1);
    auto *fade = new QGraphicsOpacityEffect(m_title);
    m_title->setGraphicsEffect(fade);

    // The user named the chat: no automatic title replaces it, not even one on its way.
    connect(m_title, &EditableTitle::editTitleCommitted, this,
            [this](const QString &text) { m_viewModel->rename(m_chat, text); });
    connect(m_title, &EditableTitle::refreshRequested, m_viewModel, &ChatViewModel::generateTitle);
    // The row follows the title shown: it widens with what is typed, as far as it may, and gets
    // the whole title's room back when a cancel gives the title back.
    connect(m_title, &EditableTitle::shownTitleChanged, this, &ChatWindowToolbar::placeTitleRow);
    connect(m_title, &EditableTitle::favouriteToggled, this, [this](bool favourite) {
        if (m_chat)
            m_chat->setIsFavourite(favourite);
    });
    connect(m_viewModel, &ChatViewModel::isTitleLoadingChanged, this,
            [this] { m_title->setLoading(m_viewModel->isTitleLoading()); });
    connect(m_viewModel, &ChatViewModel::titleOpacityChanged, this, [this, fade] {
        fade->setOpacity(m_viewModel->titleOpacity());
        fade->setEnabled(m_viewModel->titleOpacity() < 1.0);
    });
    fade->setEnabled(false);
    followChat();
}

void ChatWindowToolbar::setChat(const std::shared_ptr<Chat> &chat) {
    for (const QMetaObject::Connection &connection : m_chatConnections)
        disconnect(connection);
    m_chatConnections.clear();
    // An edit belongs to the chat it began on: another chat starts with its own title shown.
    if (chat != m_chat)
        m_title->cancel();
    m_chat = chat;
    if (chat) {
        for (auto signal :
             {&Chat::titleChanged, &Chat::isFavouriteChanged, &Chat::persistantBackingChanged})
            m_chatConnections.append(
                connect(chat.get(), signal, this, &ChatWindowToolbar::followChat));
    }
    followChat();
}

void ChatWindowToolbar::setOnNewChat(std::function<void(bool)> onNewChat) {
    m_onNewChat = std::move(onNewChat);
}

void ChatWindowToolbar::setOpenWindow(std::function<void(const QString &)> openWindow) {
    m_openWindow = std::move(openWindow);
}

void ChatWindowToolbar::setEmbeddingsLookup(EmbeddingsServiceLookup lookup) {
    m_embeddings = std::move(lookup);
}

void ChatWindowToolbar::setTitleWidth(int width) {
    m_titleWidth = width;
    placeTitleRow();
}

void ChatWindowToolbar::setKeeping(bool keeping) {
    if (m_keeping == keeping)
        return;
    m_keeping = keeping;
    followChat();
}

void ChatWindowToolbar::followChat() {
    // A chat kept as it is has its store from the start of the keep, but is not stored until
    // the keep ends.
    const bool temporary = m_chat && (!m_chat->persistantBacking() || m_keeping);
    m_keep->setText(m_keeping ? keepingText : keepText);
    m_keep->setEnabled(!m_keeping);
    m_keep->setVisible(temporary);
    m_cloud->setVisible(temporary);
    m_title->setTitle(m_chat ? m_chat->title().value_or(defaultTitle) : QString());
    m_title->setFavourite(m_chat && m_chat->isFavourite());
    m_title->setLoading(m_viewModel->isTitleLoading());
    placeTitleRow();
}

void ChatWindowToolbar::openKnowledge() {
    std::unique_ptr<AIEmbeddingsServiceProtocol> service = m_embeddings ? m_embeddings() : nullptr;
    if (!service) {
        m_viewModel->setErrorMessage(knowledgeKeyMessage);
        return;
    }
    if (m_openWindow)
        m_openWindow(knowledgeScene);
}

void ChatWindowToolbar::keep() {
    if (m_chat && !m_keeping)
        NotificationCenter::defaultCenter().post(QStringLiteral("makeChatPersistant"),
                                                 QVariant::fromValue(m_chat));
}

void ChatWindowToolbar::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeTitleRow();
}

void ChatWindowToolbar::placeTitleRow() {
    layout()->activate(); // the buttons where they are now, "Keep" shown or gone
    // Room for a whole title and its three buttons, so hovering does not move the title.
    const int cloud = m_cloud->isVisibleTo(this) ? m_cloud->sizeHint().width() + 6 : 0;
    const QFontMetrics metrics(m_title->label()->font());
    const auto rowFor = [&](const QString &title) {
        return cloud + metrics.horizontalAdvance(title) + 10 + 3 * 32 + 18;
    };
    const int wanted = rowFor(m_title->shownTitle());
    const int widest = maxTitleWidth(m_titleWidth);
    // The row never covers the buttons on the leading side: it is centred over the bar where
    // that clears them, else it starts just past them, so the title has all the room up to the
    // bar's trailing edge rather than only as much as its mirror image on the other side. Worked
    // out from the leading edge and mirrored for a right-to-left layout, where the buttons stand
    // at the right.
    const QRect bar = rect();
    int leadingRowEnd = 0;
    for (const QWidget *button :
         std::initializer_list<const QWidget *>{m_newChat, m_fragments, m_knowledge, m_keep})
        if (button->isVisibleTo(this))
            leadingRowEnd = std::max(
                leadingRowEnd,
                QStyle::visualRect(layoutDirection(), bar, button->geometry()).right() + 1);
    const int start = leadingRowEnd + titleGap;
    const int room = width() - start - titleGap;
    // A row that fits the bar shows whole. In a narrow view, where the widest a row may be is
    // less than a short title needs, a longer title takes all the room there is: cut to that
    // widest, "New Chat 2" would show as "N…".
    const bool narrow = widest < rowFor(defaultTitle);
    const int w =
        std::max(0, wanted <= room || narrow ? std::min(wanted, room) : std::min(widest, room));
    m_titleRow->setGeometry(QStyle::visualRect(
        layoutDirection(), bar, QRect(std::max((width() - w) / 2, start), 0, w, barHeight)));
    m_titleRow->raise();
}
