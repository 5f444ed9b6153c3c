#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>

class QSizeGrip;
class QTimer;
class QuickPromptView;

// The window of the quick prompt: frameless, above other windows, without a taskbar entry. It
// closes (hides, keeping its content) on Escape and when another window, of this app or another,
// takes the keyboard; closing also sends the chat windows back, and closes its own dialogs. When
// one of its dialogs closes, the keyboard goes from it straight to the panel's prompt. It is
// dragged by its background, resized by its corner once the form may grow, and has rounded,
// see-through corners where a compositor can draw them.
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
    // One of the panel's dialogs is closing: the panel takes the keyboard into its prompt before
    // the dialog goes.
    void takeKeyboardFrom(const QWidget *dialog);
    // The text field of the form shown.
    QWidget *prompt() const;
    void followForm();

    QuickPromptView *m_content;
    QSizeGrip *m_grip;
    bool m_translucent;
    QTimer *m_keyboardMoved;
    // The dialog whose closing has already moved the keyboard.
    QPointer<QWidget> m_closingDialog;
    // Dragging by hand where the window system cannot move the window itself.
    bool m_dragging = false;
    QPoint m_dragOffset;
};
