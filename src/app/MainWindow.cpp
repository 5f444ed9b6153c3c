#include "app/MainWindow.h"

#include "app/ContentView.h"
#include "app/UserDefaults.h"
#include "ui/onboarding/WelcomeView.h"

#include <QDialog>
#include <QTimer>
#include <QVBoxLayout>

MainWindow::MainWindow(ChatStore *store, AppSettings &settings, const AppServices &services,
                       QWidget *parent)
    : QMainWindow(parent)
    , m_content(new ContentView(store, settings, services, this)) {
    setWindowTitle(QStringLiteral("Chat"));
    setCentralWidget(m_content);
    resize(1180, 760);
}

void MainWindow::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    // After the window is on screen, so the sheet opens over it.
    QTimer::singleShot(0, this, &MainWindow::showWelcomeIfNeeded);
}

void MainWindow::showWelcomeIfNeeded() {
    if (m_welcome || !UserDefaults::boolValue(welcomeKey, true))
        return;
    m_welcome = new QDialog(this);
    m_welcome->setObjectName(QStringLiteral("welcomeSheet"));
    m_welcome->setWindowTitle(QStringLiteral("Welcome"));
    m_welcome->setModal(true);
    m_welcome->setFixedSize(600, 600);
    auto *layout = new QVBoxLayout(m_welcome);
    layout->setContentsMargins(0, 0, 0, 0);
    QDialog *sheet = m_welcome;
    layout->addWidget(new WelcomeView([sheet] { sheet->accept(); }, 2, sheet));
    // Every way out (corner button, "Close", Escape, the window's close) stores false.
    connect(m_welcome, &QDialog::finished, this, [this] {
        UserDefaults::setBoolValue(welcomeKey, false);
        m_welcome->deleteLater();
        m_welcome = nullptr;
    });
    m_welcome->open();
}
