#pragma once

#include <QWidget>

class ChatListModel;
class NTabPicker;
class QListView;

// The left column of the main window: the tab picker "All" / "Favourites" over the list of
// stored chats. It presents the model and forwards the filter; the model does the rest.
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
    void placeKeyboardRow();

    ChatListModel *m_model;
    NTabPicker *m_picker;
    QListView *m_list;
};
