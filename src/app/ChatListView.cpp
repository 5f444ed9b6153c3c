#include "app/ChatListView.h"

#include "app/ChatListModel.h"
#include "app/ChatListRows.h"
#include "ui/kit/NTabPicker.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QListView>
#include <QShowEvent>
#include <QVBoxLayout>

ChatListView::ChatListView(ChatListModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(6);
    // Read before the picker is made: it takes its value when it first shows.
    m_model->restoreFilter();
    m_picker = new NTabPicker(QVariant::fromValue(int(model->filter())),
                              {{int(ChatListFilter::all), QStringLiteral("All")},
                               {int(ChatListFilter::favourites), QStringLiteral("Favourites")}},
                              this);
    m_picker->setFixedHeight(36);
    auto *pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(14, 0, 14, 0);
    pickerRow->addWidget(m_picker);
    layout->addLayout(pickerRow);
    // Only the user's pick is stored: a showing reads the stored filter and writes nothing, so
    // one main window never overwrites the filter just chosen in another.
    connect(m_picker, &NTabPicker::selectionValueChanged, this,
            [this](const QVariant &value) { m_model->setFilter(ChatListFilter(value.toInt())); });

    m_list = new ChatListRows(this);
    m_list->setObjectName(QStringLiteral("chatList"));
    m_list->setModel(model);
    m_delegate = new ChatListRowDelegate(model, m_list);
    // The rows' fonts are the list's, which follow the desktop's font (the list passes on changes).
    m_delegate->setFont(m_list->font());
    m_list->setItemDelegate(m_delegate);
    // Another row, by the arrows or the pointer, has the keyboard on the row itself.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { setKeyboardPart(ChatListRowDelegate::KeyboardPart::row); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &ChatListView::keepKeyboardOnAChat);
    // Each view opens at its top: the favourites shown at the place All was scrolled to would
    // hide their first rows, and a chat just starred would look missing.
    connect(m_model, &ChatListModel::filterChanged, this, [this] { m_list->scrollToTop(); });
    // Rows select by click through the delegate; the view's own selection stays off.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A focusable list: the arrows move the current row, Return opens its chat.
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->installEventFilter(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    // The row under the pointer shows its delete and favourite buttons.
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = m_list->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_list->setPalette(palette);
    layout->addWidget(m_list, 1);
}

void ChatListView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // Each showing starts from the stored filter.
    m_model->restoreFilter();
    m_picker->setSelectionValue(int(m_model->filter()));
}

void ChatListView::placeKeyboardRow(bool keepCurrent) {
    const QModelIndex current = m_list->currentIndex();
    if (keepCurrent && current.isValid() && (current.flags() & Qt::ItemIsEnabled))
        return;
    // The row the focus mark is drawn on: the selected chat's, else the first chat's.
    int first = -1;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row);
        if (!(index.flags() & Qt::ItemIsEnabled))
            continue;
        if (index.data(ChatListModel::SelectedRole).toBool()) {
            first = row;
            break;
        }
        if (first < 0)
            first = row;
    }
    if (first >= 0)
        m_list->setCurrentIndex(m_model->index(first));
}

void ChatListView::keepKeyboardOnAChat() {
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid() || (current.flags() & Qt::ItemIsEnabled))
        return;
    // The chat that took the removed one's place, else the one above.
    for (int step : {1, -1})
        for (int row = current.row() + step; row >= 0 && row < m_model->rowCount(); row += step)
            if (m_model->index(row).flags() & Qt::ItemIsEnabled) {
                m_list->setCurrentIndex(m_model->index(row));
                return;
            }
}

void ChatListView::setKeyboardPart(ChatListRowDelegate::KeyboardPart part) {
    if (m_delegate->keyboardPart() == part)
        return;
    m_delegate->setKeyboardPart(part);
    m_list->viewport()->update(m_list->visualRect(m_list->currentIndex()));
}

bool ChatListView::keyPressed(const QKeyEvent &key) {
    using Part = ChatListRowDelegate::KeyboardPart;
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if ((key.key() == Qt::Key_Home || key.key() == Qt::Key_End) &&
        (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier)) {
        // The list's own Home stops at the header above the first chat, which takes no keyboard.
        moveToEnd(key.key() == Qt::Key_Home);
        return true;
    }
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid() || !(current.flags() & Qt::ItemIsEnabled))
        return false;
    const Part part = m_delegate->keyboardPart();
    if (key.key() == Qt::Key_Tab && modifiers == Qt::NoModifier) {
        // Past the favourite button the list lets Tab go on to the next control.
        if (part == Part::favouriteButton)
            return false;
        setKeyboardPart(part == Part::row ? Part::deleteButton : Part::favouriteButton);
        return true;
    }
    if (key.key() == Qt::Key_Backtab && (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier) {
        if (part == Part::row)
            return false;
        setKeyboardPart(part == Part::favouriteButton ? Part::deleteButton : Part::row);
        return true;
    }
    const bool press =
        key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Space;
    if (!press || modifiers != Qt::NoModifier)
        return false;
    // The buttons do what their clicks do; Return on the row opens its chat.
    switch (part) {
    case Part::row:
        if (key.key() == Qt::Key_Space)
            return false;
        m_model->select(current.row());
        return true;
    case Part::deleteButton:
        setKeyboardPart(Part::row);
        m_model->deleteChat(current.row());
        return true;
    case Part::favouriteButton: {
        const qint64 chatId = current.data(ChatListModel::ChatIdRole).toLongLong();
        m_model->toggleFavourite(current.row());
        // The row may go and come back in its new place: the keyboard stays on its star.
        const int row = m_model->rowOf(chatId);
        if (row >= 0) {
            m_list->setCurrentIndex(m_model->index(row));
            setKeyboardPart(Part::favouriteButton);
        }
        return true;
    }
    }
    return false;
}

void ChatListView::moveToEnd(bool top) {
    const int count = m_model->rowCount();
    for (int i = 0; i < count; ++i) {
        const int row = top ? i : count - 1 - i;
        if (m_model->index(row).flags() & Qt::ItemIsEnabled) {
            m_list->setCurrentIndex(m_model->index(row));
            break;
        }
    }
    // The whole way, so the header over the first chat shows too.
    if (top)
        m_list->scrollToTop();
    else
        m_list->scrollToBottom();
}

bool ChatListView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_list && event->type() == QEvent::FocusIn) {
        // The list shows its focus mark on its current row: when the keyboard brings the focus
        // in, there is one at once, not only after the first arrow key. Tab and Shift+Tab come
        // to the chat on screen, whichever row the keyboard left before; a click picks its own
        // row; the window's coming back keeps the row it had.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        const bool tabbed = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
        if (reason != Qt::MouseFocusReason)
            placeKeyboardRow(!tabbed);
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            setKeyboardPart(ChatListRowDelegate::KeyboardPart::row);
    }
    if (watched == m_list && event->type() == QEvent::KeyPress &&
        keyPressed(*static_cast<QKeyEvent *>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}
