#include "ui/kit/SecondaryWindow.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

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

QRect placed(const QRect &anchor, const QSize &size, const QRect &available) {
    const QSize fitted = size.boundedTo(available.size());
    QRect rect(QPoint(0, 0), fitted);
    rect.moveCenter(anchor.center());
    rect.moveLeft(
        std::clamp(rect.left(), available.left(), available.right() - fitted.width() + 1));
    rect.moveTop(std::clamp(rect.top(), available.top(), available.bottom() - fitted.height() + 1));
    return rect;
}

} // namespace SecondaryWindow
