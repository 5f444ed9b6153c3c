#pragma once

#include <QListView>

// The list of the chat list's rows. Rows out of view stand at the height the row delegate
// estimates; before a paint each row in view is laid out as it is drawn, and where that changes
// its height the rows are placed again at once, so what shows is exact while a list of thousands
// of chats, however long their titles, costs what its shown rows cost. A list scrolled to its end
// stays there. Page Down and Page Up move by about a view from the current row, whatever the
// rows' heights, and the rows follow a change of the list's font.
class ChatListRows final : public QListView {
    Q_OBJECT
public:
    explicit ChatListRows(QWidget *parent = nullptr);

    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // A list of more rows than its view holds gets its scroll bar before its rows are placed, not
    // once they are, which would place every row twice, first at the width without it.
    void makeRoomForTheScrollBar();
    // Before the rows are placed: lays out those that will stand in view at the scroll bar's value,
    // so that placing them once is enough.
    void layOutRowsComingIntoView();
    // Lays out the rows in view; true when the rows had to be placed again.
    bool layOutRowsInView();
    // The chat a view's height below the current row's top (above its bottom for `down` false),
    // at least the next chat that way; the current row when there is none.
    QModelIndex pageFrom(const QModelIndex &current, bool down) const;
    bool isChat(int row) const;
};
