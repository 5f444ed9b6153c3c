#include "app/MainWindow.h"

#include "app/ContentView.h"
#include "app/UserDefaults.h"
#include "app/WindowRegistry.h"
#include "ui/kit/SecondaryWindow.h"
#include "ui/onboarding/WelcomeView.h"

#include <QDataStream>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QJsonValue>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

MainWindow::MainWindow(ChatStore *store, AppSettings &settings, const AppServices &services,
                       QWidget *parent)
    : QMainWindow(parent)
    , m_content(new ContentView(store, settings, services, this))
    , m_settling(new QTimer(this))
    , m_desktopPlaced(new QTimer(this)) {
    m_desktopPlaced->setSingleShot(true);
    m_desktopPlaced->setInterval(0);
    connect(m_desktopPlaced, &QTimer::timeout, this, &MainWindow::settleDesktopPlacement);
    m_settling->setSingleShot(true);
    m_settling->setInterval(500);
    connect(m_settling, &QTimer::timeout, this, [this] {
        keepOnScreen();
        m_backFromZoom = false;
    });
    setWindowTitle(QStringLiteral("Chat"));
    setCentralWidget(m_content);
    restoreOrFitGeometry();
}

namespace {

QList<QRect> availableScreens() {
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    return screens;
}

constexpr Qt::WindowStates zoomed = Qt::WindowMaximized | Qt::WindowFullScreen;

struct SavedPlace {
    QRect normal; // maximised or full screen, the place it leaves that state for
    Qt::WindowStates state;
};

// A place as QWidget::saveGeometry() writes it. Read here and not by restoreGeometry(), which
// gives up on a place saved on a screen of another width (the window came at the default size)
// and makes a window as large as the screen two points smaller, to be placed here again anyway.
std::optional<SavedPlace> readPlace(const QByteArray &saved) {
    QDataStream stream(saved);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    QRect frame, normal, geometry;
    qint32 screen = 0, screenWidth = 0;
    quint8 maximized = 0, fullScreen = 0;
    stream >> magic >> major >> minor >> frame >> normal >> screen >> maximized >> fullScreen;
    if (major >= 2)
        stream >> screenWidth;
    if (major >= 3)
        stream >> geometry;
    if (stream.status() != QDataStream::Ok || magic != 0x1D9D0CB || major < 1)
        return std::nullopt;
    Qt::WindowStates state;
    if (maximized)
        state |= Qt::WindowMaximized;
    if (fullScreen)
        state |= Qt::WindowFullScreen;
    // Older places hold only the normal one.
    const QRect place = (state & zoomed) || !geometry.isValid() ? normal : geometry;
    if (!place.isValid())
        return std::nullopt;
    return SavedPlace{place, state};
}

// A place as QWidget::saveGeometry() writes it, read back by readPlace(): `normal` is both the
// window's place and the one it leaves a maximised or full-screen state for.
QByteArray writePlace(const QRect &normal, Qt::WindowStates state) {
    QByteArray place;
    QDataStream stream(&place, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    const QScreen *screen = QGuiApplication::primaryScreen();
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << normal << normal << qint32(0)
           << quint8(state.testFlag(Qt::WindowMaximized) ? 1 : 0)
           << quint8(state.testFlag(Qt::WindowFullScreen) ? 1 : 0)
           << qint32(screen ? screen->geometry().width() : 0) << normal;
    return place;
}

} // namespace

void MainWindow::restoreOrFitGeometry() {
    // The place the last chat window had, unless another chat window holds it now; a new one is
    // placed by whoever opens it.
    const std::optional<QJsonValue> stored = UserDefaults::jsonValue(geometryKey);
    const std::optional<SavedPlace> saved =
        stored && stored->isString()
            ? readPlace(QByteArray::fromBase64(stored->toString().toLatin1()))
            : std::nullopt;
    if (saved && WindowRegistry::find(windowTitle()).isEmpty()) {
        // Saved on a screen that is gone, or on a larger one: back on a screen there is now,
        // moved in and made smaller only as far as that screen needs, at its own size where it
        // fits.
        setGeometry(WindowRegistry::restored(saved->normal, availableScreens()));
        setWindowState(saved->state);
        m_restored = Restored{stored->toString(), saved->normal, saved->state};
        return;
    }
    const QScreen *screen = QGuiApplication::primaryScreen();
    resize(screen ? defaultSize.boundedTo(screen->availableGeometry().size()) : defaultSize);
}

void MainWindow::keepOnScreen() {
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QList<QRect> screens = availableScreens();
    // Back from maximised, the frame the window had in that state may still be the one Qt keeps
    // for it; the platform reads the desktop's frame again when it changes.
    const QMargins frame = m_backFromZoom && windowHandle() ? windowHandle()->frameMargins()
                                                            : SecondaryWindow::frameMargins(this);
    // Still where the kept place put it before its frame was known (a window restored maximised
    // comes back from that state to there): fitted from the kept place itself, as placeToKeep()
    // knows it again.
    const QRect from =
        m_restored && geometry() == WindowRegistry::restored(m_restored->saved, screens)
            ? m_restored->saved
            : geometry();
    const QRect placed = WindowRegistry::restored(from, screens, frame);
    if (placed != geometry())
        setGeometry(placed);
}

void MainWindow::changeEvent(QEvent *event) {
    QMainWindow::changeEvent(event);
    // Back from maximised or full screen (the title bar's double-click, the desktop's menu): the
    // desktop returns the window to the place it had before, which a window restored maximised
    // was given before the desktop framed it, so its frame may not fit this screen.
    if (event->type() == QEvent::WindowStateChange && isVisible()) {
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        if (windowState() & zoomed) {
            m_backFromZoom = false;
            m_settling->stop();
        } else if ((change->oldState() & zoomed) && !(windowState() & Qt::WindowMinimized)) {
            m_backFromZoom = true;
            m_settling->start();
            QTimer::singleShot(0, this, &MainWindow::keepOnScreen);
        }
    }
}

void MainWindow::resizeEvent(QResizeEvent *event) {
    QMainWindow::resizeEvent(event);
    // Content that needs more room than the window had (the chat after the key gate, a side
    // pane that opened) widens it to the right and down, past the screen's edge where it was
    // near it; the user's own resizing is the desktop's and stays as it is. The desktop's move
    // back from maximised is fitted.
    if ((!event->spontaneous() || m_backFromZoom) && isVisible())
        QTimer::singleShot(0, this, &MainWindow::keepOnScreen);
    if (event->spontaneous())
        followDesktopPlacement();
}

void MainWindow::moveEvent(QMoveEvent *event) {
    QMainWindow::moveEvent(event);
    if (m_backFromZoom && isVisible())
        QTimer::singleShot(0, this, &MainWindow::keepOnScreen);
    if (event->spontaneous())
        followDesktopPlacement();
}

void MainWindow::followDesktopPlacement() {
    // Before the window is first on screen the desktop places and frames it; that is not the
    // user's doing either.
    if (!m_restored || !isVisible() || !windowHandle() || !windowHandle()->isExposed())
        return;
    // The desktop may tell of the new size before or after the state it belongs to (maximised,
    // or back from it): what the change was is known once both have come.
    m_desktopPlaced->start();
}

void MainWindow::settleDesktopPlacement() {
    if (!(windowState() & (zoomed | Qt::WindowMinimized)) && !m_backFromZoom)
        m_restored.reset();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    // The desktop frames the window before it first shows it: from then on the title bar's
    // height is known, and the title bar stays on the screen too.
    if (watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed()) {
        watched->removeEventFilter(this);
        QTimer::singleShot(0, this, &MainWindow::keepOnScreen);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::hideEvent(QHideEvent *event) {
    QMainWindow::hideEvent(event);
    // Closing, quitting and hiding to the tray all keep where the window was, as the user left
    // it: a move or resize of the desktop's just before counts.
    if (m_desktopPlaced->isActive()) {
        m_desktopPlaced->stop();
        settleDesktopPlacement();
    }
    if (!event->spontaneous())
        UserDefaults::setJSONValue(QJsonValue(placeToKeep()), geometryKey);
}

QString MainWindow::placeToKeep() const {
    // Not moved or resized by the user since it came back (only fitted to a smaller screen, or
    // widened for its content): the place stays the user's, and a larger screen brings back the
    // size and place made there. Whether the window is maximised now is the user's doing, and
    // kept with it.
    if (m_restored) {
        const Qt::WindowStates state = windowState() & zoomed;
        if (state == m_restored->state)
            return m_restored->kept;
        return QString::fromLatin1(writePlace(m_restored->saved, state).toBase64());
    }
    return QString::fromLatin1(saveGeometry().toBase64());
}

void MainWindow::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    // Its content's least size is known now, and may be more than the saved size.
    QTimer::singleShot(0, this, &MainWindow::keepOnScreen);
    if (QWindow *handle = windowHandle(); handle && !handle->isExposed())
        handle->installEventFilter(this);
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
