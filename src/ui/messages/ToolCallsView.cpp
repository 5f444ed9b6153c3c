/*
 * Shows a message's tool calls as clickable rows in a grid. Each row follows its call's signals:
 * it shows a spinning arc while the call runs, then a status symbol, with a tooltip explaining why
 * a call did not run. The grid is rebuilt from the message's calls on request and re-laid only
 * when the column count derived from the width changes. Clicking a row opens a popup with that
 * call's verbose output, which keeps up as the output grows. At most one popup is open at a time,
 * and its close handler clears the shown call.
 */
#include "ui/messages/ToolCallsView.h"

#include "core/chat/ChatMessage.h"
#include "core/chat/ChatToolCall.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/SystemSymbol.h"
#include "ui/messages/AssistantMessageView.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGridLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The symbol of a call's state, none while it runs (the spinner shows then).
QString statusSymbol(const ChatToolCall &call) {
    if (call.isLoading())
        return {};
    return call.didNotRun() ? QStringLiteral("minus.circle")
                            : QStringLiteral("checkmark.circle.fill");
}

// Why a call did not run, on hover; nothing for one that ran.
QString notRunTip(const ChatToolCall &call) {
    const std::optional<ChatToolCall::NotRun> why = call.notRunReason();
    // A call that ran has no reason, so it gets no tooltip.
    if (!why)
        return {};
    if (*why == ChatToolCall::NotRun::roundLimit)
        return QStringLiteral("Did not run: the reply asked for more tool rounds in a row than "
                              "Tavrin allows");
    return QStringLiteral("Did not run: the reply was stopped before this tool started");
}

// A tool call's row: its label in italics, then a spinner, a check mark, or the mark of a call
// that did not run, in a 15 by 15 frame.
class ToolCallRow final : public QAbstractButton {
public:
    ToolCallRow(std::shared_ptr<ChatToolCall> call, QWidget *parent)
        : QAbstractButton(parent)
        , m_call(std::move(call)) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        QFont f = font();
        f.setItalic(true);
        setFont(f);
        showLabel();
        // A streamed call can be made before its name arrives.
        connect(m_call.get(), &ChatToolCall::functionNameChanged, this, [this] { showLabel(); });
        // An 80 ms tick turns the arc 30 degrees, so a full turn takes 12 ticks, just under a
        // second.
        m_spin.setInterval(80);
        connect(&m_spin, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
        // Loading and result changes both rerun follow(), which starts or stops the spinner and
        // resets the tooltip.
        connect(m_call.get(), &ChatToolCall::isLoadingChanged, this, [this] { follow(); });
        connect(m_call.get(), &ChatToolCall::resultChanged, this, [this] { follow(); });
        follow();
    }
    const ChatToolCall &call() const { return *m_call; }
    bool spinning() const { return m_call->isLoading(); }
    void showLabel() {
        setText(AssistantMessageView::toolLabel(m_call->functionName().value_or(QString())));
        updateGeometry();
    }
    QSize sizeHint() const override {
        // The width is the label, a 4-pixel gap and the 15-pixel status frame; the height is never
        // less than that frame.
        return {fontMetrics().horizontalAdvance(text()) + 4 + 15, qMax(15, fontMetrics().height())};
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int textWidth = fontMetrics().horizontalAdvance(text());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRect(0, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        // The frame sits 4 pixels after the label, centred vertically: in a 21-pixel-high row its
        // top is at (21 - 15) / 2 = 3.
        const QRect status(textWidth + 4, (height() - 15) / 2, 15, 15);
        const QColor accent = NamedColor::color(QStringLiteral("v2a1"));
        if (spinning()) {
            // Half size, anchored at the leading edge of its frame.
            const QRectF arc(status.x() + 1, status.y() + 4, 7, 7);
            p.setPen(QPen(accent, 1.5));
            // Qt measures arc angles in sixteenths of a degree; negating the growing angle turns
            // the 270-degree arc clockwise.
            p.drawArc(arc, -m_angle * 16, 270 * 16);
        } else {
            // An unrun call is drawn in the text's own muted colour, not the accent of a done one.
            const QColor color = m_call->didNotRun()
                                     ? palette().color(QPalette::Disabled, QPalette::WindowText)
                                     : accent;
            p.drawPixmap(status, SystemSymbol::pixmap(statusSymbol(*m_call), 15, color,
                                                      devicePixelRatioF()));
        }
    }

private:
    void follow() {
        if (spinning())
            m_spin.start();
        else
            m_spin.stop();
        setToolTip(spinning() ? QString() : notRunTip(*m_call));
        update();
    }

    std::shared_ptr<ChatToolCall> m_call;
    QTimer m_spin;
    int m_angle = 0;
};

// A popup that reports when it closes.
class Popover final : public QFrame {
public:
    explicit Popover(QWidget *parent, std::function<void()> onClose)
        : QFrame(parent, Qt::Popup)
        , m_onClose(std::move(onClose)) {
        setFrameShape(QFrame::StyledPanel);
        // A Qt::Popup closes on a click outside it, and delete-on-close then removes it.
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    void hideEvent(QHideEvent *event) override {
        QFrame::hideEvent(event);
        // std::exchange clears the callback before calling it, so a later hide calls nothing.
        if (m_onClose)
            std::exchange(m_onClose, nullptr)();
    }

private:
    std::function<void()> m_onClose;
};

} // namespace

ToolCallsView::ToolCallsView(std::shared_ptr<ChatMessage> message, QWidget *parent)
    : QWidget(parent)
    , m_message(std::move(message))
    , m_grid(new QGridLayout(this)) {
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setVerticalSpacing(14);
    m_grid->setHorizontalSpacing(8);
    m_grid->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    rebuild();
}

void ToolCallsView::rebuild() {
    // Deleting the old rows also drops their click connections before new rows are made for the
    // current calls.
    qDeleteAll(m_rows);
    m_rows.clear();
    for (const auto &[key, call] : m_message->toolCalls()) {
        Q_UNUSED(key);
        auto *row = new ToolCallRow(call, this);
        connect(row, &QAbstractButton::clicked, this, [this, call, row] { showOutput(call, row); });
        m_rows.append(row);
    }
    // Resetting the column count makes arrange() place the new rows even when the width has not
    // changed.
    m_columns = 0;
    arrange();
}

QString ToolCallsView::statusSymbol(int index) const {
    const auto *row = dynamic_cast<const ToolCallRow *>(m_rows.value(index));
    return row ? ::statusSymbol(row->call()) : QString();
}

void ToolCallsView::arrange() {
    // There is one column per full 180 pixels, and at least one: a 500-pixel view gets 2 columns,
    // so row index 3 goes to grid row 1, column 1.
    const int columns = qMax(1, width() / 180);
    if (columns == m_columns)
        return;
    m_columns = columns;
    // Every row is taken out before any is re-added, so no row keeps a cell from the old column
    // count.
    for (QAbstractButton *row : m_rows)
        m_grid->removeWidget(row);
    for (int i = 0; i < m_rows.size(); ++i)
        m_grid->addWidget(m_rows[i], i / columns, i % columns, Qt::AlignLeading);
}

void ToolCallsView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    arrange();
}

void ToolCallsView::showOutput(const std::shared_ptr<ChatToolCall> &call, QAbstractButton *row) {
    // Closing the old popup runs its handler, which clears m_toolOutput; setting the new call only
    // after this keeps the new call from being cleared.
    if (m_popover)
        m_popover->close(); // clears the shown call through its close handler
    m_toolOutput = call;
    // The guard pointer lets the handler touch m_toolOutput only while this view still exists.
    auto *popover = new Popover(this, [this, popover = QPointer<ToolCallsView>(this)] {
        if (popover)
            m_toolOutput.reset();
    });
    auto *layout = new QVBoxLayout(popover);
    auto *editor = new QPlainTextEdit(call->verboseOutput(), popover);
    editor->setReadOnly(true);
    editor->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(editor);
    // The open popover follows the output as it grows, so a long command shows its progress;
    // it stays at the end unless the user scrolled up.
    connect(call.get(), &ChatToolCall::verboseOutputChanged, editor,
            [editor, weak = std::weak_ptr<ChatToolCall>(call),
             shown = call->verboseOutput()]() mutable {
                // The call is held only weakly; once it is gone, an update does nothing.
                const std::shared_ptr<ChatToolCall> changed = weak.lock();
                if (!changed)
                    return;
                const QString text = changed->verboseOutput();
                QScrollBar *bar = editor->verticalScrollBar();
                // This is checked before the text changes, so a view resting at the end follows
                // the new end, while one scrolled up stays put.
                const bool atEnd = bar->value() == bar->maximum();
                // Output that extends what is shown gets only its tail appended: with "ab" shown
                // and "abcd" new, "cd" is inserted. Any other change replaces the whole text.
                if (text.startsWith(shown)) {
                    QTextCursor end(editor->document());
                    end.movePosition(QTextCursor::End);
                    end.insertText(QStringView(text).sliced(shown.size()).toString());
                } else {
                    editor->setPlainText(text);
                }
                shown = text;
                if (atEnd)
                    bar->setValue(bar->maximum());
            });
    popover->resize(420, 260);
    // The popup opens just below the clicked row at its left edge, in screen coordinates, since a
    // popup is a top-level window.
    popover->move(row->mapToGlobal(QPoint(0, row->height())));
    m_popover = popover;
    popover->show();
}
