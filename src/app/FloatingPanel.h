#pragma once

#include <QPoint>
#include <QWidget>

#include <functional>

class QSizeGrip;
class QTimer;
class QuickPromptView;

// The window of the quick prompt: frameless, above other windows, without a taskbar entry. It
// closes (hides, keeping its content) on Escape and when another window, of this app or another,
// takes the keyboard; closing also sends the chat windows back. When one of its own dialogs
// closes, it takes the keyboard back into its prompt. It is dragged by its background,
// resized by its corner once the form may grow, and has rounded, see-through corners where a
// compositor can draw them.
class FloatingPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int cornerRadius = 20;

    // Takes `content` into the panel.
    explicit FloatingPanel(QuickPromptView *content);
    ~FloatingPanel() override;

    QuickPromptView *content() const { return m_content; }
    bool isTranslucent() const { return m_translucent; }

    // Closes the panel and sends every window titled "Chat" back.
    void resignMainWindow();
    // Centres the panel on the screen it is on, at the size its form wants.
    void recentre();

    // Whether a compositing manager runs on the display (X11: an owner of _NET_WM_CM_S<screen>).
    static bool compositorRunning();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // Whether the keyboard went to one of the panel's own windows (its alert, its file dialog, its
    // model menu), or is on its way there: those do not close it.
    bool keyboardStaysWithPanel() const;
    bool owns(const QWidget *widget) const;
    void followLostKeyboard(bool settled);
    // One of the panel's dialogs closed: the desktop may hand the keyboard to any other window
    // (a chat window, often), so the panel asks for it back, a few times if need be, and the
    // prompt gets it.
    void takeKeyboardBack();
    void askForKeyboard();
    void followForm();

    QuickPromptView *m_content;
    QSizeGrip *m_grip;
    bool m_translucent;
    // From a dialog's closing until the desktop has settled: losing the keyboard then is the
    // desktop's doing, not the user's.
    QTimer *m_keyboardComingBack;
    QTimer *m_keyboardMoved;
    int m_keyboardAsksLeft = 0;
    // Dragging by hand where the window system cannot move the window itself.
    bool m_dragging = false;
    QPoint m_dragOffset;
};
