#pragma once

#include <QFrame>
#include <QPointer>

// A small window of explanation shown under a control until the user is done with it: a press
// anywhere outside it, Escape, the app losing the keyboard to another program, or the window of
// the control moving or going away closes it. It is no popup: it takes no grab, so other programs
// keep the pointer and the keyboard, and the press that closes it goes on to what it was aimed
// at (a chat row, a button of another window).
class InfoPopover final : public QFrame {
    Q_OBJECT
public:
    explicit InfoPopover(QWidget *parent);

    // Shows it under `control`, its left edge at the control's.
    void showUnder(QWidget *control);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QPointer<QWidget> m_anchorWindow;
};
