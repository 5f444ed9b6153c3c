#include "app/MainWindow.h"

#include "app/ContentView.h"
#include "app/UserDefaults.h"
#include "app/WindowRegistry.h"
#include "ui/kit/SecondaryWindow.h"
#include "ui/onboarding/WelcomeView.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHideEvent>
#include <QJsonValue>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

MainWindow::MainWindow(ChatStore *store, AppSettings &settings, const AppServices &services,
                       QWidget *parent)
    : QMainWindow(parent)
    , m_content(new ContentView(store, settings, services, this)) {
    setWindowTitle(QStringLiteral("Chat"));
    setCentralWidget(m_content);
    restoreOrFitGeometry();
}

void MainWindow::restoreOrFitGeometry() {
    // The place the last chat window had, unless another chat window holds it now; a new one is
    // placed by whoever opens it.
    const std::optional<QJsonValue> stored = UserDefaults::jsonValue(geometryKey);
    if (stored && stored->isString() && WindowRegistry::find(windowTitle()).isEmpty() &&
        restoreGeometry(QByteArray::fromBase64(stored->toString().toLatin1()))) {
        // Saved on a larger screen, or at another scale: still no larger than this one.
        if (const QScreen *screen = this->screen()) {
            const QRect available = screen->availableGeometry();
            if (!available.contains(geometry()))
                setGeometry(SecondaryWindow::placed(geometry(), size(), available));
        }
        return;
    }
    const QScreen *screen = QGuiApplication::primaryScreen();
    resize(screen ? defaultSize.boundedTo(screen->availableGeometry().size()) : defaultSize);
}

void MainWindow::hideEvent(QHideEvent *event) {
    QMainWindow::hideEvent(event);
    // Closing, quitting and hiding to the tray all keep where the window was.
    if (!event->spontaneous())
        UserDefaults::setJSONValue(QJsonValue(QString::fromLatin1(saveGeometry().toBase64())),
                                   geometryKey);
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
        // The keyboard comes back to the window, to the control that had it before the sheet.
        activateWindow();
    });
    m_welcome->open();
}
