#pragma once

#include <QWidget>

#include "app/ChatListRowDelegate.h"

class ChatListModel;
class NTabPicker;
class QKeyEvent;
class QListView;

// The left column of the main window: the tab picker "All" / "Favourites" over the list of
// stored chats. It presents the model and forwards the filter; the model does the rest.
// The list is one Tab stop whose current row takes the keys; within it Tab goes on from the row
// to the row's delete and favourite buttons before it leaves the list, as it goes through a
// message's buttons.
class ChatListView final : public QWidget {
    Q_OBJECT
public:
    explicit ChatListView(ChatListModel *model, QWidget *parent = nullptr);

    ChatListModel *model() const { return m_model; }
    QListView *listView() const { return m_list; }
    NTabPicker *tabPicker() const { return m_picker; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Puts the current row on the chat shown, else the first chat; with `keepCurrent` a current
    // chat row stays.
    void placeKeyboardRow(bool keepCurrent);
    // A current row taken away leaves the keyboard on a neighbouring chat, never on a header.
    void keepKeyboardOnAChat();
    void setKeyboardPart(ChatListRowDelegate::KeyboardPart part);
    // Tab, Shift+Tab, Return and Space on the current row; false lets the list handle the key.
    bool keyPressed(const QKeyEvent &key);
    // Home and End: the keyboard to the first or the last chat, the list scrolled to its end.
    void moveToEnd(bool top);

    ChatListModel *m_model;
    NTabPicker *m_picker;
    QListView *m_list;
    ChatListRowDelegate *m_delegate;
};
