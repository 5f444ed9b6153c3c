#include "ui/kit/TabKeys.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace {

// Sees the key presses that reach the window, that is those no control inside it took.
class CtrlTabKeys final : public QObject {
public:
    explicit CtrlTabKeys(QWidget *window)
        : QObject(window)
        , m_window(window) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != m_window || event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (!(modifiers & Qt::ControlModifier) ||
            (modifiers & ~(Qt::ControlModifier | Qt::ShiftModifier)) ||
            (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab))
            return false;
        // X11 sends Shift+Tab as Backtab; the key map may also offer it as Tab with Shift.
        const bool back = key->key() == Qt::Key_Backtab || (modifiers & Qt::ShiftModifier);
        // The plain key goes to the control with the keyboard, so that what holds it (a scroll
        // area) moves as for Tab itself, bringing the next control into view.
        QWidget *focus = QApplication::focusWidget();
        QWidget *target = focus && m_window->isAncestorOf(focus) ? focus : m_window;
        QKeyEvent plain(QEvent::KeyPress, back ? Qt::Key_Backtab : Qt::Key_Tab,
                        back ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(target, &plain);
        return true;
    }

private:
    QWidget *m_window;
};

} // namespace

namespace TabKeys {

void ctrlTabMovesFocus(QWidget *window) {
    window->installEventFilter(new CtrlTabKeys(window));
}

} // namespace TabKeys
