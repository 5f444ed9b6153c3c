#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>

#include <utility>

class MarkdownTextView;
class QVBoxLayout;

// Where the view of the chat window's message list stands. It shows the rows it is given, in
// order, between a top and a bottom spacer, and keeps three things:
// - the anchor: the row at the top of the view and how far into it the view begins. Whatever
//   changes height above the view (rows laid out, parsed, made again, grown, a new width), that
//   row and the line of it at the top stay where they are until the user scrolls; a view at the
//   very bottom stays at the bottom instead;
// - the scroll bar, which stands for the whole list: every row counts with its height, laid out
//   or held;
// - the run of rows laid out at once: a widget is at most 16,777,215 pixels tall, which some
//   3,000 long replies reach, so a longer list lays out the rows around the view within a height
//   budget and holds the others hidden at their last height.
class MessageListScroller final : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int defaultHeightBudget = 4'000'000;

    explicit MessageListScroller(QWidget *parent = nullptr);

    // The laid-out rows between the spacers; rows are its children.
    QWidget *widget() const { return m_content; }
    QWidget *topSpacer() const { return m_topSpacer; }
    QWidget *bottomSpacer() const { return m_bottomSpacer; }
    void setHeightBudget(int pixels) { m_heightBudget = pixels; }

    // The rows, first to last. A row new to the list is laid out when the row before it is (the
    // first: when the first was); the others are held hidden at the height they have. Rows no
    // longer given leave the layout; their owner deletes them.
    void setRows(const QList<QWidget *> &rows);
    const QList<QWidget *> &rows() const { return m_rows; }
    // The run [begin, end) of the rows laid out now.
    qsizetype laidBegin() const { return m_begin; }
    qsizetype laidEnd() const { return m_end; }
    bool isLaidOut(const QWidget *row) const;
    // A widget that stands directly above `row` while that row is laid out, hidden otherwise.
    void setMarker(QWidget *marker, QWidget *row);

    // The top of the view in the coordinates of widget().
    int viewTop() const { return -m_content->y(); }
    // The top spacer's bottom edge is at or below the view's top.
    bool topIsVisible() const;
    // The bottom spacer's top edge is at or above the view's bottom.
    bool bottomIsInView() const;
    // At the very bottom as of the last scroll: the list grows under such a view and it stays
    // at the bottom.
    bool isAtBottom() const { return m_atBottom; }

    void scrollToBottom();
    void scrollToStart();
    // The row's top at the view's top.
    void scrollToRow(QWidget *row);
    void ensureWidgetVisible(QWidget *child);
    // No scrolling by the user while set.
    void setFrozen(bool frozen);
    // Lays out more rows where the view comes near an end of the run, and takes the farthest
    // out when the run is over the budget.
    void fitRun();
    // Runs the layout passes posted so far: a row's new height reaches the list one pass per
    // level of views.
    static void flushLayouts();

signals:
    // The view moved over the rows, or the rows moved under it.
    void moved();
    // A row leaves the layout (it is hidden next, at the height it has).
    void leavingLayout(QWidget *row);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct TextAnchor {
        QPointer<MarkdownTextView> text;
        int position = -1;
        int delta = 0; // the view's top against the top of the position's line
    };

    int heightOf(qsizetype index) const;
    int topSpacerHeight() const;
    // The list's coordinates: the top of the laid-out run (widget()'s top), and the whole height.
    qint64 runTop() const;
    qint64 totalHeight() const;
    int maximum() const;
    bool runHolds(qint64 top) const;
    // The row at `top` of the list and how far into it that is, from the rows' heights.
    std::pair<qsizetype, int> rowAt(qint64 top) const;
    // The first laid-out row whose bottom is below `y` of widget(), from the row at `from`.
    qsizetype laidRowAt(int y, qsizetype from) const;
    std::pair<qsizetype, qsizetype> rowsAround(qsizetype index) const;
    void layOutRun(qsizetype begin, qsizetype end);
    void sumHeldHeights();
    void placeMarker();
    void sizeContent();

    // The user (or a caller) put the view's top at `top` of the list.
    void moveTo(qint64 top);
    void anchorAt(int y);
    void holdTextAtTop();
    int anchorOffset();
    // Puts the view where its anchor says, after the rows moved.
    void place();
    void show(qint64 top);

    QWidget *m_content;
    QVBoxLayout *m_layout;
    QWidget *m_topSpacer;
    QWidget *m_bottomSpacer;
    QPointer<QWidget> m_marker;
    QPointer<QWidget> m_markerRow;
    QList<QWidget *> m_rows;
    QHash<const QWidget *, qsizetype> m_index;
    qsizetype m_begin = 0;
    qsizetype m_end = 0;
    qint64 m_heightAbove = 0; // of the rows before the run, hidden
    qint64 m_heightBelow = 0; // of the rows after it
    int m_heightBudget = defaultHeightBudget;

    QPointer<QWidget> m_anchor;
    int m_anchorOffset = 0;
    qsizetype m_anchorIndex = 0;
    TextAnchor m_textAnchor;
    bool m_atBottom = true;
    bool m_frozen = false;
    bool m_placing = false;
    bool m_placeAgain = false;
    bool m_fitting = false;
    bool m_showing = false;
    int m_width = -1;
};
