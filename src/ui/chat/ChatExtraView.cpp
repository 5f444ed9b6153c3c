/*
 * Hosts a single settings view for the current chat, made by the installed factory or by a
 * placeholder. On each setChat the pane keeps, retargets or rebuilds that view.
 */
#include "ui/chat/ChatExtraView.h"

#include "core/chat/Chat.h"

#include <QVBoxLayout>

ChatExtraView::ChatExtraView(QWidget *parent)
    : QWidget(parent) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(20);
}

QString ChatExtraView::rawValue(Tab tab) {
    // Any tab but files maps to "settings"; tabFromRawValue reverses this and gives none for any
    // other text.
    return tab == Tab::files ? QStringLiteral("files") : QStringLiteral("settings");
}

std::optional<ChatExtraView::Tab> ChatExtraView::tabFromRawValue(const QString &raw) {
    if (raw == QLatin1String("settings"))
        return Tab::settings;
    if (raw == QLatin1String("files"))
        return Tab::files;
    return std::nullopt;
}

void ChatExtraView::setSettingsViewFactory(SettingsViewFactory factory) {
    m_factory = std::move(factory);
    rebuild();
}

void ChatExtraView::setSettingsViewRetarget(SettingsViewRetarget retarget) {
    m_retarget = std::move(retarget);
}

void ChatExtraView::setChat(const std::shared_ptr<Chat> &chat) {
    // The QPointer is null once the view has been deleted, so even the same chat gets a rebuild
    // then.
    if (chat == m_chat && m_settingsView)
        return;
    m_chat = chat;
    // Retargeting is tried only with both a chat and a view; a false result falls through to a
    // rebuild.
    if (m_chat && m_settingsView && m_retarget && m_retarget(m_settingsView, m_chat))
        return;
    rebuild();
}

void ChatExtraView::rebuild() {
    if (m_settingsView)
        delete m_settingsView.data();
    // With no chat the old view is gone and the pane stays empty.
    if (!m_chat)
        return;
    if (m_factory) {
        m_settingsView = m_factory(m_chat, this);
    } else {
        // Until the settings view is installed its place stays empty.
        auto *placeholder = new QWidget(this);
        placeholder->setObjectName(QStringLiteral("chatSettingsPlaceholder"));
        m_settingsView = placeholder;
    }
    if (m_settingsView)
        m_layout->addWidget(m_settingsView, 1);
}
