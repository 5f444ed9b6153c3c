#include "app/FloatingPanel.h"

#include "app/WindowRegistry.h"
#include "ui/kit/NamedColor.h"
#include "ui/quickprompt/QuickPromptView.h"
#include "ui/quickprompt/QuickPromptViewModel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSizeGrip>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>

namespace {

// The tint over what lies behind the panel. Without a blur behind it, it is more opaque than a
// blurred tint would be, so the text stays legible over a busy desktop.
constexpr qreal translucentTint = 0.92;
constexpr qreal opaqueTint = 0.6;
constexpr auto keyboardSettleTime = std::chrono::milliseconds(200);
// After one of the panel's dialogs closed: how long the desktop may take to settle the keyboard,
// and how often the panel asks for it meanwhile.
constexpr auto keyboardReturnTime = std::chrono::milliseconds(500);
constexpr int keyboardAsks = 3;

int defaultScreenNumber() {
    // DISPLAY is host:display.screen; the screen part is optional.
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype dot = display.lastIndexOf('.');
    const qsizetype colon = display.lastIndexOf(':');
    if (dot < 0 || dot < colon)
        return 0;
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok ? screen : 0;
}

} // namespace

bool FloatingPanel::compositorRunning() {
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return false;
    // A Wayland compositor always composites.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return true;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(defaultScreenNumber());
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, name.size(), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false; // nobody ever asked for the atom, so nobody owns it
    xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool running = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return running;
}

FloatingPanel::FloatingPanel(QuickPromptView *content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_content(content)
    , m_grip(new QSizeGrip(this))
    , m_translucent(compositorRunning())
    , m_keyboardComingBack(new QTimer(this))
    , m_keyboardMoved(new QTimer(this)) {
    setWindowTitle(QStringLiteral("Quick Prompt"));
    // Decided before the native window exists: an X11 window gets its visual (with or without
    // alpha) when it is made.
    setAttribute(Qt::WA_TranslucentBackground, m_translucent);
    if (!m_translucent)
        setAttribute(Qt::WA_OpaquePaintEvent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content->setParent(this);
    layout->addWidget(m_content);
    connect(m_content, &QuickPromptView::resignMainWindowRequested, this,
            &FloatingPanel::resignMainWindow);
    connect(m_content, &QuickPromptView::recentreRequested, this, &FloatingPanel::followForm);
    m_grip->resize(m_grip->sizeHint());
    // Looked at once the activation has settled, once for a burst of moves.
    m_keyboardMoved->setSingleShot(true);
    m_keyboardMoved->setInterval(0);
    connect(m_keyboardMoved, &QTimer::timeout, this, [this] { followLostKeyboard(false); });
    m_keyboardComingBack->setSingleShot(true);
    m_keyboardComingBack->setInterval(keyboardReturnTime);
    connect(m_keyboardComingBack, &QTimer::timeout, this, [this] {
        // Settled: from now on, losing the keyboard closes the panel again.
        m_keyboardAsksLeft = 0;
        followLostKeyboard(true);
    });
    // While it comes back, the keyboard may pass from the closed dialog straight to another
    // window, the panel never having had it: that is no change of the panel's own activation.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] {
        if (m_keyboardComingBack->isActive())
            m_keyboardMoved->start();
    });
    followForm();
}

FloatingPanel::~FloatingPanel() = default;

void FloatingPanel::followForm() {
    const bool compact = m_content->viewModel()->compactView();
    m_grip->setVisible(!compact);
    if (compact) {
        // The compact form hugs its row, and grows with the text and the attached files.
        layout()->setSizeConstraint(QLayout::SetFixedSize);
        adjustSize();
    } else {
        layout()->setSizeConstraint(QLayout::SetMinimumSize);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setMinimumSize(QuickPromptView::minimumWidth, QuickPromptView::expandedMinimumHeight);
        resize(minimumSize());
    }
    recentre();
}

void FloatingPanel::recentre() {
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void FloatingPanel::resignMainWindow() {
    close();
    for (QWidget *window : WindowRegistry::find(QStringLiteral("Chat")))
        if (window != this)
            window->lower();
}

void FloatingPanel::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Its dialogs are its children, but their hiding reaches only them and the application.
    qApp->installEventFilter(this);
}

void FloatingPanel::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    qApp->removeEventFilter(this);
    m_keyboardComingBack->stop();
}

bool FloatingPanel::eventFilter(QObject *watched, QEvent *event) {
    // Every event of the application passes here while the panel shows: only two kinds matter.
    if ((event->type() != QEvent::Hide && event->type() != QEvent::MouseButtonPress) ||
        !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    const Qt::WindowType type = widget->windowType();
    if (event->type() == QEvent::Hide && widget != this &&
        (type == Qt::Dialog || type == Qt::Window) && owns(widget)) {
        // A dialog has had the keyboard from the desktop; a popup (the model menu) or a tooltip
        // never has.
        takeKeyboardBack();
    } else if (event->type() == QEvent::MouseButtonPress && m_keyboardComingBack->isActive() &&
               !owns(widget)) {
        // A click into another window is the user's own choice of where the keyboard goes.
        m_keyboardComingBack->stop();
        m_keyboardAsksLeft = 0;
        m_keyboardMoved->start();
    }
    return false;
}

void FloatingPanel::takeKeyboardBack() {
    // With another of its dialogs still up (one opened from the other), the keyboard goes there.
    if (!isVisible() || owns(QApplication::activeModalWidget()))
        return;
    m_keyboardAsksLeft = keyboardAsks;
    m_keyboardComingBack->start();
    askForKeyboard();
}

void FloatingPanel::askForKeyboard() {
    --m_keyboardAsksLeft;
    raise();
    // Asked of the native window: while the closed dialog still holds the keyboard, Qt counts its
    // parent as active, and activateWindow() would ask the desktop for nothing.
    windowHandle()->requestActivate();
    // The prompt, not the control that opened the dialog.
    m_content->setFocus(Qt::OtherFocusReason);
}

void FloatingPanel::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        resignMainWindow();
        return;
    }
    // A key no view inside took is dropped here, not passed on.
    event->accept();
}

bool FloatingPanel::owns(const QWidget *widget) const {
    for (; widget; widget = widget->parentWidget())
        if (widget == this)
            return true;
    return false;
}

bool FloatingPanel::keyboardStaysWithPanel() const {
    // A modal window or popup of the panel's own counts even before it has the keyboard: the
    // desktop often moves the keyboard in two steps, through no window at all.
    return owns(QApplication::activeWindow()) || owns(QApplication::activeModalWidget()) ||
           owns(QApplication::activePopupWidget());
}

void FloatingPanel::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || isActiveWindow())
        return;
    // While the keyboard comes back from a closed dialog, each of its moves is followed as the
    // application's focus window changes.
    if (m_keyboardComingBack->isActive())
        return;
    // Decided once the activation has settled: the panel's own alert taking the keyboard keeps
    // it, anything else closes it.
    m_keyboardMoved->start();
}

void FloatingPanel::followLostKeyboard(bool settled) {
    if (!isVisible() || isActiveWindow() || keyboardStaysWithPanel())
        return;
    if (m_keyboardComingBack->isActive()) {
        // The desktop's choice, not the user's: the panel asks again, and looks once more when
        // the desktop has settled.
        if (m_keyboardAsksLeft > 0)
            askForKeyboard();
        return;
    }
    // No window of the app has the keyboard: another program took it, or the keyboard is between
    // two of the panel's windows (an alert just closed and the panel not yet active again).
    // Looked at once more a little later before closing.
    if (!settled && !QApplication::activeWindow()) {
        QTimer::singleShot(keyboardSettleTime, this, [this] { followLostKeyboard(true); });
        return;
    }
    resignMainWindow();
}

void FloatingPanel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    if (!m_translucent) {
        // Square and opaque: the tint over the window colour.
        painter.fillRect(rect(), palette().color(QPalette::Window));
        painter.fillRect(rect(), NamedColor::color("v2b7", opaqueTint));
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(path, NamedColor::color("v2b7", translucentTint));
}

void FloatingPanel::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    m_grip->move(width() - m_grip->width(), height() - m_grip->height());
    m_grip->raise();
}

void FloatingPanel::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Presses that no view inside took land on the background, which moves the panel.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    m_dragging = true;
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void FloatingPanel::mouseMoveEvent(QMouseEvent *event) {
    if (m_dragging)
        move(event->globalPosition().toPoint() - m_dragOffset);
}

void FloatingPanel::mouseReleaseEvent(QMouseEvent *event) {
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}
