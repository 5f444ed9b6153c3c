#include "ui/settings/ContextMemoryForm.h"

#include "core/chat/Chat.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/TabKeys.h"
#include "ui/settings/SettingsForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

ContextMemoryForm::ContextMemoryForm(std::shared_ptr<Chat> chat, QWidget *parent)
    : QDialog(parent)
    , m_chat(std::move(chat)) {
    setWindowTitle(QStringLiteral("Context Memory"));
    // Ctrl+Tab and Ctrl+Shift+Tab move as Tab and Shift+Tab do, from the rows and the buttons.
    TabKeys::ctrlTabMovesFocus(this);
    setMinimumSize(400, 400);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, NamedColor::color(QStringLiteral("v2b1")));
    setPalette(background);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // the controls inside are the stops
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *content = new QWidget(scroll);
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(10);
    auto *header = new QHBoxLayout;
    header->addWidget(SettingsForm::label(QStringLiteral("Context Memory"), content));
    header->addStretch();
    m_plus = new IconButton(QStringLiteral("plus"), content);
    m_plus->setObjectName(QStringLiteral("plus"));
    header->addWidget(m_plus);
    stack->addLayout(header);
    m_rows = new QVBoxLayout;
    stack->addLayout(m_rows);
    stack->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll);
    connect(m_plus, &QAbstractButton::clicked, this, [this] {
        addItem();
        // The new row is where the user types next; left on "+", a Space would add another.
        if (const QList<QPlainTextEdit *> rows = editors(); !rows.isEmpty())
            rows.last()->setFocus(Qt::OtherFocusReason);
    });
    if (m_chat)
        connect(m_chat.get(), &Chat::memoryMessagesChanged, this, &ContextMemoryForm::followChat);
}

void ContextMemoryForm::followChat() {
    // Untouched rows show the lines as they are now, so what the user sees is what a close
    // keeps; once a row is changed, the close merges the user's changes into the chat's lines.
    if (!m_open || m_internalItems != m_openedItems)
        return;
    const QStringList current = m_chat->memoryMessages();
    if (current == m_internalItems)
        return;
    // The keyboard stays where it was, on its row and at its place in the text: the rows are
    // made anew, and a new editor's caret would be at the start, where the next letter typed
    // would go.
    const QList<QPlainTextEdit *> before = editors();
    const qsizetype focused = before.indexOf(qobject_cast<QPlainTextEdit *>(focusWidget()));
    const int position = focused >= 0 ? before[focused]->textCursor().position() : 0;
    m_internalItems = current;
    m_openedItems = current;
    rebuildRows();
    const QList<QPlainTextEdit *> after = editors();
    if (focused < 0 || after.isEmpty())
        return;
    QPlainTextEdit *editor = after[std::min(focused, after.size() - 1)];
    QTextCursor caret = editor->textCursor();
    caret.setPosition(std::min(position, editor->document()->characterCount() - 1));
    editor->setTextCursor(caret);
    editor->setFocus(Qt::OtherFocusReason);
}

void ContextMemoryForm::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (m_open)
        return;
    m_open = true;
    m_internalItems = m_chat ? m_chat->memoryMessages() : QStringList();
    m_openedItems = m_internalItems;
    rebuildRows();
}

ContextMemoryForm::~ContextMemoryForm() {
    writeBack();
}

void ContextMemoryForm::hideEvent(QHideEvent *event) {
    QDialog::hideEvent(event);
    writeBack();
}

void ContextMemoryForm::writeBack() {
    if (!m_open)
        return;
    m_open = false;
    // Written on every close; rows left empty are dropped.
    QStringList kept;
    for (const QString &item : std::as_const(m_internalItems))
        if (!item.isEmpty())
            kept.append(item);
    if (!m_chat)
        return;
    const QStringList current = m_chat->memoryMessages();
    if (current == m_openedItems) {
        m_chat->setMemoryMessages(kept);
        return;
    }
    // The chat's memory changed while the sheet was open (the memory tool, or this chat's sheet
    // in another window): only the lines removed and added here change it, so nothing stored
    // meanwhile is lost to the list this sheet opened with. The rows keep the order the user
    // gave them, less the lines removed elsewhere; the lines added elsewhere follow them.
    QStringList removedElsewhere = m_openedItems;
    QStringList addedElsewhere;
    for (const QString &line : current)
        if (!removedElsewhere.removeOne(line))
            addedElsewhere.append(line);
    QStringList merged = kept;
    for (const QString &line : std::as_const(removedElsewhere))
        merged.removeOne(line);
    merged.append(addedElsewhere);
    if (merged != current)
        m_chat->setMemoryMessages(merged);
}

void ContextMemoryForm::addItem() {
    m_internalItems.append(QString());
    rebuildRows();
}

void ContextMemoryForm::removeItem(qsizetype index) {
    if (index < 0 || index >= m_internalItems.size())
        return;
    m_internalItems.removeAt(index);
    rebuildRows();
}

void ContextMemoryForm::setItemText(qsizetype index, const QString &text) {
    if (index >= 0 && index < m_internalItems.size())
        m_internalItems[index] = text;
}

QList<QPlainTextEdit *> ContextMemoryForm::editors() const {
    QList<QPlainTextEdit *> result;
    for (int i = 0; i < m_rows->count(); ++i)
        if (QWidget *row = m_rows->itemAt(i)->widget())
            result.append(row->findChild<QPlainTextEdit *>());
    return result;
}

void ContextMemoryForm::rebuildRows() {
    // The keyboard on a row's trash button stays on the trash button at that place: the row's
    // own, or, its row deleted, the one of the row taking its place, else of the one before, else
    // "+". Deleting the button that has it would leave the keyboard nowhere.
    qsizetype trashFocused = -1;
    if (QWidget *focus = focusWidget(); focus && focus->objectName() == u"trash")
        for (int i = 0; i < m_rows->count(); ++i)
            if (m_rows->itemAt(i)->widget() == focus->parentWidget())
                trashFocused = i;
    if (trashFocused >= 0)
        m_plus->setFocus(Qt::OtherFocusReason);
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (qsizetype index = 0; index < m_internalItems.size(); ++index) {
        auto *row = new QWidget;
        // Rows keep their height and stack under the header; the free space stays below them.
        row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *editor = new QPlainTextEdit(row);
        editor->setPlainText(m_internalItems[index]);
        // Tab moves on (to the row's trash button) and Shift+Tab back: a tab character typed
        // into a line would be kept and sent with every request of the chat.
        editor->setTabChangesFocus(true);
        editor->setFixedHeight(editor->fontMetrics().lineSpacing() * 3 + 12);
        editor->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 0.5px solid %1; "
                                             "border-radius: 6px; padding: 4px 6px; }")
                                  .arg(NamedColor::color(QStringLiteral("v2b5")).name()));
        connect(editor, &QPlainTextEdit::textChanged, this,
                [this, editor, index] { setItemText(index, editor->toPlainText()); });
        auto *trash = new IconButton(QStringLiteral("trash"), row);
        trash->setObjectName(QStringLiteral("trash"));
        connect(trash, &QAbstractButton::clicked, this, [this, index] {
            // Removing deletes this row's own button: leave the slot first.
            QMetaObject::invokeMethod(
                this, [this, index] { removeItem(index); }, Qt::QueuedConnection);
        });
        layout->addWidget(editor, 1);
        layout->addWidget(trash);
        m_rows->addWidget(row);
    }
    if (trashFocused >= 0 && m_rows->count() > 0)
        m_rows->itemAt(int(std::min<qsizetype>(trashFocused, m_rows->count() - 1)))
            ->widget()
            ->findChild<QWidget *>(QStringLiteral("trash"))
            ->setFocus(Qt::OtherFocusReason);
}
