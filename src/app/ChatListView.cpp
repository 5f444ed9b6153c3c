#include "app/ChatListView.h"

#include "app/ChatListModel.h"
#include "app/ChatListRowDelegate.h"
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

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("chatList"));
    m_list->setModel(model);
    m_list->setItemDelegate(new ChatListRowDelegate(model, m_list));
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
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(200);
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

void ChatListView::placeKeyboardRow() {
    const QModelIndex current = m_list->currentIndex();
    if (current.isValid() && (current.flags() & Qt::ItemIsEnabled))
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

bool ChatListView::eventFilter(QObject *watched, QEvent *event) {
    // The list shows its focus mark on its current row: when the keyboard brings the focus in,
    // there is one at once, not only after the first arrow key. A click picks its own row.
    if (watched == m_list && event->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent *>(event)->reason() != Qt::MouseFocusReason)
        placeKeyboardRow();
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            m_list->currentIndex().isValid()) {
            m_model->select(m_list->currentIndex().row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
