#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

class Chat;
class IconButton;
class QPlainTextEdit;
class QVBoxLayout;

// The sheet that edits a chat's memory: a private copy of the lines, one editable row each,
// written back without its empty rows when the sheet closes (Escape closes it). Until the user
// changes a row, it follows the chat's memory as it changes elsewhere (the memory tool, the
// same chat's sheet in another window). Tab and Ctrl+Tab move the keyboard on, Shift+Tab and
// Ctrl+Shift+Tab back, from the rows too: they type no tab into a line.
class ContextMemoryForm final : public QDialog {
    Q_OBJECT
public:
    explicit ContextMemoryForm(std::shared_ptr<Chat> chat, QWidget *parent = nullptr);
    // Deleted while still open (its pane went away with the chat): the rows are written too.
    ~ContextMemoryForm() override;

    const QStringList &internalItems() const { return m_internalItems; }
    void addItem();
    void removeItem(qsizetype index);
    void setItemText(qsizetype index, const QString &text);
    QList<QPlainTextEdit *> editors() const;
    IconButton *plusButton() const { return m_plus; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuildRows();
    void writeBack();
    void followChat();

    std::shared_ptr<Chat> m_chat;
    QStringList m_internalItems;
    QStringList m_openedItems; // the chat's memory when the sheet opened
    QVBoxLayout *m_rows;
    IconButton *m_plus;
    bool m_open = false;
};
