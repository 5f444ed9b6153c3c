#pragma once

#include <QMainWindow>

class AppServices;
class AppSettings;
class ChatStore;
class ContentView;
class QDialog;

// A chat window ("Chat"): the root view, and the welcome sheet over it while the stored flag
// "welcome_v2_macos" is true. Dismissing the sheet in any way stores false.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static inline const QString welcomeKey = QStringLiteral("welcome_v2_macos");

    MainWindow(ChatStore *store, AppSettings &settings, const AppServices &services,
               QWidget *parent = nullptr);

    ContentView *contentView() const { return m_content; }
    QDialog *welcomeSheet() const { return m_welcome; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showWelcomeIfNeeded();

    ContentView *m_content;
    QDialog *m_welcome = nullptr;
};
