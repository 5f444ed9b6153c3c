#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class ChatMessage;
class ChatToolCall;
#include <QFrame>
class QGridLayout;
class QAbstractButton;

// One row per tool call of a message: the tool's label in italics and a spinner while the call
// runs, a check mark after, or a minus in a circle when the reply was stopped before the call's
// tool started. Clicking a row shows the call's verbose output in a popover; clicking
// another row moves the popover there. As many columns of at least 180 pixels as fit.
class ToolCallsView final : public QWidget {
    Q_OBJECT
public:
    explicit ToolCallsView(std::shared_ptr<ChatMessage> message, QWidget *parent = nullptr);

    void rebuild();
    int rowCount() const { return int(m_rows.size()); }
    QAbstractButton *row(int index) const { return m_rows.value(index); }
    // The symbol a row shows for its call's state: "checkmark.circle.fill" when it ran,
    // "minus.circle" when it did not, none while it runs.
    QString statusSymbol(int index) const;
    // The call whose output is shown, or none.
    std::shared_ptr<ChatToolCall> toolOutput() const { return m_toolOutput; }
    QFrame *popover() const { return m_popover; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showOutput(const std::shared_ptr<ChatToolCall> &call, QAbstractButton *row);
    void arrange();

    std::shared_ptr<ChatMessage> m_message;
    QGridLayout *m_grid;
    QList<QAbstractButton *> m_rows;
    std::shared_ptr<ChatToolCall> m_toolOutput;
    QPointer<QFrame> m_popover;
    int m_columns = 0;
};
