#pragma once

#include "ui/messages/ChatMessagesViewModel.h"

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <utility>

class QScrollArea;
class QVBoxLayout;
class MessageView;

// The chat window's message list. It shows a window of the chat's newest messages scrolled to
// the newest, adds older pages when the user reaches the top (keeping the top message in place),
// follows a streaming reply while the user is at the bottom, marks the oldest message that still
// fits into the context window, and scrolls a message to the top on request.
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
    // The most the list lays out at once, in pixels: a widget is at most 16,777,215 pixels tall,
    // which some 3,000 long replies reach. A longer run of loaded rows is laid out in part, the
    // part that holds the view, and the rest is laid out again as the view comes near it.
    static constexpr int defaultHeightBudget = 4'000'000;

    explicit ChatMessagesViewNew(ViewModel *viewModel, QWidget *parent = nullptr);

    // The chat window's inputs, given again on every change of its model.
    void setInputs(const std::shared_ptr<Chat> &chat, bool isLoading,
                   const std::optional<QString> &lastContextMessageID);

    ViewModel *viewModel() const { return m_viewModel; }
    QScrollArea *scrollArea() const { return m_scroll; }
    bool isInitialLoading() const { return m_isInitialLoading; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    bool bottomIsVisible() const { return m_bottomIsVisible; }
    int loadCounter() const { return m_loadCounter; }
    int topSpacerHeight() const;
    void setHeightBudget(int pixels) { m_heightBudget = pixels; }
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
    void drop(QWidget *row);
    void rebuildRows();
    void rowAppeared(const QString &messageId);
    void batchEnded();
    void scrolled();
    void messagesOfChatChanged();
    void followLastMessage();
    void follow();
    void followWhenLaidOut(bool followedRow);
    void placeMarker();
    // Wakes the rows near the visible ones and puts those far from them to rest; with `letGo`,
    // the farthest let go of their content.
    void restRowsOutOfSight(bool letGo);
    void restRowsWhenLaidOut();
    // Lays out the rows around the view within the height budget, growing the laid-out run
    // towards the view when it comes near an end of it.
    void fitLaidOutRows();
    // Lays out the rows [begin, end) of the window; with `keepView`, what the user sees stays
    // where it is.
    void layOutRows(qsizetype begin, qsizetype end, bool keepView);
    // The rows around `index` that fit half the budget on each side.
    std::pair<qsizetype, qsizetype> rowsAround(qsizetype index, bool fromEnd) const;
    void flushLayouts();

    ViewModel *m_viewModel;
    std::shared_ptr<Chat> m_chat;
    Chat::MessageList m_knownMessages; // the chat's list as last seen, for the merge
    bool m_isLoading = false;
    std::optional<QString> m_lastContextMessageID;

    QScrollArea *m_scroll;
    QWidget *m_content;
    QVBoxLayout *m_rows;
    QWidget *m_topSpacer;
    QWidget *m_bottomSpacer;
    QWidget *m_loadingIcon;
    QWidget *m_marker;
    QWidget *m_cover;
    QWidget *m_focusRing;
    QHash<QString, QPointer<QWidget>> m_rowById;
    QSet<QWidget *> m_awakeRows; // rows whose texts are not at rest
    QSet<QWidget *> m_builtRows; // rows whose content is not let go of

    bool m_topIsVisible = false;
    bool m_bottomIsVisible = true;
    bool m_isInitialLoading = true;
    bool m_isLoadingMore = false;
    bool m_lastItemFromBatchAppeared = false;
    int m_loadCounter = 0;
    QTimer m_bottomTask;
    QMetaObject::Connection m_followConnection;
    std::optional<QString> m_followedMessageId; // the last message, whose growth is followed
    // At the very bottom as of the last scroll: the list was scrolled there and the user has not
    // scrolled away since. The growth of any row keeps such a list at its bottom.
    bool m_atBottom = true;
    bool m_followQueued = false;
    bool m_followedRowGrew = false;
    bool m_restQueued = false;
    // The rows in the layout: the run [m_laidBegin, m_laidEnd) of the window, the others hidden.
    qsizetype m_laidBegin = 0;
    qsizetype m_laidEnd = 0;
    qsizetype m_rowCount = 0; // the window's length as of the last rebuild
    int m_heightBudget = defaultHeightBudget;
    bool m_fitting = false;
};
