#pragma once

#include <QObject>

class QWidget;

// Ctrl+Q quits Tavrin from whichever of its windows has the keyboard, as Quit in a chat window's
// menu does there: the settings, about, fragments and knowledge windows, the quick panel, and
// the dialogs and alerts over any window. Each window takes the key as a shortcut of its own as
// it shows, so the key follows the keyboard layout as the menu's does, and a control that
// records keys (the quick prompt's shortcut field) still takes it first. A window whose menu
// bar has the key keeps that one; menus and tooltips are left as they are.
class QuitKey final : public QObject {
public:
    // Watches the application's windows, for as long as it lives.
    explicit QuitKey(QObject *parent = nullptr);
    ~QuitKey() override;

    // Gives `window` the key at once, unless it has the key already.
    static void giveTo(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
