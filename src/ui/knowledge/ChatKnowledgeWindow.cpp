/*
 * Swaps the window's single pane as the shown chat changes. A pane whose view model still has
 * files loading is parked, hidden, in m_working, so a later setChat for the same chat brings it
 * back instead of building a new one. setChat removes the current pane or placeholder before
 * showing the next. putAside either deletes the old pane or parks it, and a connection deletes a
 * parked pane once its loading list empties.
 */
#include "ui/knowledge/ChatKnowledgeWindow.h"

#include "ui/kit/SecondaryWindow.h"
#include "ui/kit/Typography.h"
#include "ui/knowledge/ChatKnowledgeView.h"

#include <QLabel>
#include <QVBoxLayout>

#include <utility>

ChatKnowledgeWindow::ChatKnowledgeWindow(EmbeddingsServiceLookup embeddings, QWidget *parent)
    : QWidget(parent)
    , m_embeddings(std::move(embeddings))
    , m_layout(new QVBoxLayout(this)) {
    setWindowTitle(QStringLiteral("Chat Knowledge"));
    SecondaryWindow::closeOnEscape(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    resize(480, 420);
    // Starts on the placeholder; the early return for a null chat needs m_placeholder unset, which
    // it is here.
    setChat(nullptr);
}

void ChatKnowledgeWindow::setChat(const std::shared_ptr<Chat> &chat) {
    // m_chat is weak, so once that chat has expired lock() gives null and the same pointer never
    // matches.
    if (chat && chat == m_chat.lock() && m_pane)
        return;
    if (!chat && m_placeholder)
        return;
    if (m_pane)
        putAside(std::exchange(m_pane, nullptr));
    // Deleting a null placeholder does nothing, so this is safe when a pane was shown.
    delete m_placeholder;
    m_placeholder = nullptr;
    m_chat = chat;
    if (chat) {
        // Matches a parked pane by the chat its view model still holds; it leaves m_working before
        // becoming m_pane, so it is never in both.
        for (ChatKnowledgeView *kept : m_working)
            if (kept->viewModel()->chat() == chat) {
                m_working.removeOne(kept);
                setPane(kept);
                return;
            }
        // A fresh pane with the default sleeper: no earlier rows or loading files.
        setPane(new ChatKnowledgeView(chat, m_embeddings, {}, this));
        return;
    }
    m_placeholder = new QLabel(QStringLiteral("No Knowledge Yet.\nDrop Files To Add"), this);
    m_placeholder->setTextFormat(Qt::PlainText);
    QFont font = Typography::font(TextStyle::title3);
    font.setBold(true);
    m_placeholder->setFont(font);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_layout->addWidget(m_placeholder);
}

void ChatKnowledgeWindow::setPane(ChatKnowledgeView *pane) {
    m_pane = pane;
    m_layout->addWidget(pane);
    pane->show();
}

void ChatKnowledgeWindow::putAside(ChatKnowledgeView *pane) {
    m_layout->removeWidget(pane);
    // A pane with nothing loading has nothing to keep and is deleted at once.
    if (pane->viewModel()->loadingFiles().isEmpty()) {
        delete pane;
        return;
    }
    pane->hide();
    m_working.append(pane);
    // Gone once its last file is done, unless its chat came back meanwhile.
    connect(pane->viewModel(), &ChatKnowledgeViewModel::loadingFilesChanged, pane, [this, pane] {
        // A pane parked twice has two connections; after the first removes it, contains() makes
        // the second do nothing. deleteLater is used because this runs inside the view model's
        // signal.
        if (pane != m_pane && m_working.contains(pane) &&
            pane->viewModel()->loadingFiles().isEmpty()) {
            m_working.removeOne(pane);
            pane->deleteLater();
        }
    });
}
