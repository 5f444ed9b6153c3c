#pragma once

#include "ui/messages/ChatMessagesViewModel.h"
#include "ui/messages/MessageListScroller.h"

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

class MessageRow;
class MessageView;

// The chat window's message list. It shows a window of the chat's newest messages scrolled to
// the newest, adds older pages when the user reaches the top (keeping the top message in place),
// follows a streaming reply while the user is at the bottom, marks the oldest message that still
// fits into the context window, and scrolls a message to the top on request. Its rows rest out of
// sight; where the view stands is kept by its scroller (MessageListScroller).
//
// The list is given the chat itself where the chat window has a coordinator: a coordinator is
// only ever used here for its chat, and two coordinators are equal when their chats are.
class ChatMessagesViewNew final : public QWidget {
    Q_OBJECT
public:
    using ViewModel = ChatMessagesViewModel;

    static constexpr int loadDelayMs = 200;
    static constexpr int loadMoreDelayMs = 100;
    static constexpr int maxItemWidth = 1400;
    static constexpr int sidePadding = 40;
    // The most the list lays out at once, in pixels (see MessageListScroller).
    static constexpr int defaultHeightBudget = MessageListScroller::defaultHeightBudget;

    explicit ChatMessagesViewNew(ViewModel *viewModel, QWidget *parent = nullptr);

    // The chat window's inputs, given again on every change of its model.
    void setInputs(const std::shared_ptr<Chat> &chat, bool isLoading,
                   const std::optional<QString> &lastContextMessageID);

    ViewModel *viewModel() const { return m_viewModel; }
    MessageListScroller *scrollArea() const { return m_scroll; }
    bool isInitialLoading() const { return m_isInitialLoading; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    bool bottomIsVisible() const { return m_bottomIsVisible; }
    int loadCounter() const { return m_loadCounter; }
    int topSpacerHeight() const;
    void setHeightBudget(int pixels) { m_scroll->setHeightBudget(pixels); }
    // Whether a message's row is laid out in the list now (see defaultHeightBudget).
    bool isRowLaidOut(const QString &messageId) const;
    MessageView *row(const QString &messageId) const;
    // Whether a message's row is at rest: out of sight, its texts hold no drawing; and whether,
    // far out of sight, it has let go of its content.
    bool isRowResting(const QString &messageId) const;
    bool isRowDormant(const QString &messageId) const;
    QWidget *contextMarker() const { return m_marker; }
    QWidget *loadingIcon() const { return m_loadingIcon; }
    QWidget *loadingCover() const { return m_cover; }
    // The list's focus mark, shown while the list itself has the keyboard.
    QWidget *focusRing() const { return m_focusRing; }

    void loadChat(const std::shared_ptr<Chat> &chat);
    void loadMoreIfNeeded();
    void scrollToBottom();
    void scrollToTop(const QString &messageId);

signals:
    // A message went away (deleted, regenerated, another chat shown) while one of its buttons had
    // the keyboard. Qt would hand the keyboard on to the next widget in the chain, wherever that
    // is; the chat window gives it to the prompt instead.
    void focusedRowDropped();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MessageRow *rowOf(const QString &messageId) const;
    void drop(MessageRow *row);
    void rebuildRows();
    void rowAppeared(const QString &messageId);
    void batchEnded();
    void scrolled();
    void messagesOfChatChanged();
    void followLastMessage();
    // The list is at the bottom and has been for a second (as the user sees it, not as the
    // rows' growth moves it): a new message or a growing reply scrolls it down.
    bool followsTheBottom() const;
    void follow();
    void followWhenLaidOut();
    void placeMarker();
    // Wakes the rows near the visible ones and puts those far from them to rest; with `letGo`,
    // the farthest let go of their content.
    void restRowsOutOfSight(bool letGo);
    void restRowsWhenLaidOut();
    void rowLeavesLayout(MessageRow *row);

    ViewModel *m_viewModel;
    std::shared_ptr<Chat> m_chat;
    Chat::MessageList m_knownMessages; // the chat's list as last seen, for the merge
    bool m_isLoading = false;
    std::optional<QString> m_lastContextMessageID;

    MessageListScroller *m_scroll;
    QWidget *m_loadingIcon;
    QWidget *m_marker;
    QWidget *m_cover;
    QWidget *m_focusRing;
    QHash<QString, QPointer<MessageRow>> m_rowById;
    QSet<MessageRow *> m_awakeRows; // rows whose texts are not at rest
    QSet<MessageRow *> m_builtRows; // rows whose content is not let go of

    bool m_topIsVisible = false;
    bool m_bottomIsVisible = true;
    bool m_isInitialLoading = true;
    bool m_isLoadingMore = false;
    bool m_lastItemFromBatchAppeared = false;
    int m_loadCounter = 0;
    QTimer m_bottomTask;
    QMetaObject::Connection m_followConnection;
    std::optional<QString> m_followedMessageId; // the last message, whose growth is followed
    bool m_followQueued = false;
    bool m_restQueued = false;
};
