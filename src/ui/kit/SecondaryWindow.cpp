#include "ui/kit/SecondaryWindow.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// Sees the key presses that reach the window, that is those no control inside it took.
class CloseKeys final : public QObject {
public:
    explicit CloseKeys(QWidget *window)
        : QObject(window)
        , m_window(window) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_window && event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->matches(QKeySequence::Cancel) || key->matches(QKeySequence::Close)) {
                m_window->close();
                return true;
            }
        }
        return false;
    }

private:
    QWidget *m_window;
};

} // namespace

namespace SecondaryWindow {

void closeOnEscape(QWidget *window) {
    window->installEventFilter(new CloseKeys(window));
}

QRect placed(const QRect &anchor, const QSize &size, const QRect &available,
             const QMargins &frame) {
    // The window itself may lie where its frame still fits.
    const QRect room = available.marginsRemoved(frame);
    const QSize fitted = size.boundedTo(room.size().expandedTo(QSize(0, 0)));
    QRect outer = QRect(QPoint(0, 0), fitted).marginsAdded(frame);
    outer.moveCenter(anchor.center());
    QRect rect = outer.marginsRemoved(frame);
    // Inside the room where it fits; where even its frame does not (a screen smaller than the
    // frame), at the room's corner, its frame's corner at the area's.
    const auto inside = [](int at, int low, int high) {
        return high < low ? low : std::clamp(at, low, high);
    };
    rect.moveLeft(inside(rect.left(), room.left(), room.right() - fitted.width() + 1));
    rect.moveTop(inside(rect.top(), room.top(), room.bottom() - fitted.height() + 1));
    return rect;
}

QMargins frameMargins(const QWidget *window) {
    const QRect inner = window->geometry();
    const QRect outer = window->frameGeometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

void belongTo(QWidget *window, const QWidget *owner) {
    if (!owner || !owner->window()->windowHandle())
        return;
    // Qt gives a window of its own to its hidden group leader; the native window must exist to
    // be told otherwise.
    window->winId();
    window->windowHandle()->setTransientParent(owner->window()->windowHandle());
}

QWidget *owner(const QWidget *window) {
    if (const QWidget *parent = window->parentWidget())
        return parent->window();
    const QWindow *handle = window->windowHandle();
    const QWindow *transient = handle ? handle->transientParent() : nullptr;
    if (!transient)
        return nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->windowHandle() == transient)
            return top;
    return nullptr;
}

} // namespace SecondaryWindow
