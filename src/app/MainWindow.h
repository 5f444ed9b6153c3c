#pragma once

#include <QMainWindow>
#include <QRect>
#include <QSize>

#include <optional>

class AppServices;
class AppSettings;
class ChatStore;
class ContentView;
class QDialog;
class QTimer;

// A chat window ("Chat"): the root view, and the welcome sheet over it while the stored flag
// "welcome_v2_macos" is true. Dismissing the sheet in any way stores false.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static inline const QString welcomeKey = QStringLiteral("welcome_v2_macos");
    // The window's place and size as it was last hidden, kept across restarts.
    static inline const QString geometryKey = QStringLiteral("mainWindow-geometry");
    // The first size, where the screen has room for it.
    static constexpr QSize defaultSize{1180, 760};

    MainWindow(ChatStore *store, AppSettings &settings, const AppServices &services,
               QWidget *parent = nullptr);

    ContentView *contentView() const { return m_content; }
    QDialog *welcomeSheet() const { return m_welcome; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void restoreOrFitGeometry();
    // What is kept of the window's place when it hides.
    QString placeToKeep() const;
    // Moves a window in its normal state back onto a screen, whole where it fits.
    void keepOnScreen();
    void showWelcomeIfNeeded();
    // The desktop moved or resized the window while it was on screen in its normal state: unless
    // that was a change of state (maximised and back), the user placed it.
    void followDesktopPlacement();
    void settleDesktopPlacement();

    ContentView *m_content;
    QDialog *m_welcome = nullptr;
    // The place this window came back to, as it was kept and where it was saved, until the user
    // moves or resizes the window: fitting it to this run's screens, and widening it for its
    // content, are not the user's doing.
    struct Restored {
        QString kept;
        QRect saved;
        Qt::WindowStates state;
    };
    std::optional<Restored> m_restored;
    // Just back from maximised or full screen: the desktop's move to the place the window returns
    // to, and its frame for the normal state, may come before or after the state's change, and
    // each is fitted as it comes, until the settling time is over.
    bool m_backFromZoom = false;
    QTimer *m_settling;
    // A move or resize of the desktop's, told whether it was the user's once the state it may
    // belong to has come too.
    QTimer *m_desktopPlaced;
};
