#pragma once

#include "ui/quickprompt/ChatMessagesViewModel2.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>
#include <optional>

class Chat;
class ChatMessage;
class ChatServiceCoordinator;
class MessageView;
class QScrollArea;
class QVBoxLayout;

// The quick prompt's message list: every message of the chat, each row at most 1000 points wide,
// a "Context Window" marker above the oldest message that still fits the model's window, and a
// clear bottom row. It follows the bottom while that row is on screen (a streaming reply, new
// messages) and stays where the user scrolled otherwise; a cover hides the list until the row of
// the chat's last message has appeared, then fades away.
class ChatMessagesView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxItemWidth = 1000;
    static constexpr int bottomRowHeight = 100;
    static constexpr int delayedScrollMs = 50;
    static constexpr int coverDelayMs = 300;

    explicit ChatMessagesView(QWidget *parent = nullptr);

    // The owner's inputs; later values take effect at once. Only the coordinator's chat is used.
    void setInputs(ChatServiceCoordinator *coordinator,
                   const std::optional<QString> &lastContextMessageID);
    void setInputs(const std::shared_ptr<Chat> &chat,
                   const std::optional<QString> &lastContextMessageID);

    ChatMessagesViewModel2 *viewModel2() const { return m_viewModel2; }
    QScrollArea *scrollArea() const { return m_scroll; }
    MessageView *row(const QString &messageId) const;
    // The message the marker stands above, or none when no marker is shown.
    std::optional<QString> markerMessageId() const;
    QWidget *marker() const { return m_marker; }
    QWidget *bottomRow() const { return m_bottomRow; }
    qreal coverOpacity() const { return m_coverOpacity; }

    void scrollToBottom(bool animated);
    void scrollToTop(const QString &messageId);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void chatChanged();
    void rebuildRows();
    void updateVisibility();
    // Only the bottom row's part of updateVisibility(): whether the list follows new content.
    void updateBottomVisibility();
    QRect visibleArea() const;
    void scheduleVisibilityCheck();
    void followLastMessage();
    void animateTo(int value, bool toBottom);

    ChatMessagesViewModel2 *m_viewModel2;
    std::optional<QString> m_lastContextMessageID;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QVBoxLayout *m_rows;
    QWidget *m_marker;
    QWidget *m_bottomRow;
    QWidget *m_cover;
    QHash<QString, QPointer<QWidget>> m_rowById;
    QStringList m_order;
    QSet<QString> m_onScreen;
    bool m_bottomOnScreen = false;
    int m_messageCount = 0;
    std::optional<qsizetype> m_lastContentLength;
    QMetaObject::Connection m_messagesConnection;
    QMetaObject::Connection m_lastContentConnection;
    QTimer m_visibilityCheck;
    QVariantAnimation m_scrollAnimation;
    bool m_animatingToBottom = false;
    QString m_topRowId; // the row the last scroll to the top went for
    QVariantAnimation m_coverFade;
    QTimer m_coverDelay;
    qreal m_coverOpacity = 1.0;
};
