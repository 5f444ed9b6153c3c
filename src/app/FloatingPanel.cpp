#include "app/FloatingPanel.h"

#include "app/WindowRegistry.h"
#include "ui/chat/PromptBarView.h"
#include "ui/chat/PromptEditor.h"
#include "ui/kit/NamedColor.h"
#include "ui/quickprompt/QuickCompactView.h"
#include "ui/quickprompt/QuickExapndedView.h"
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
    // Its dialogs are its children, but their closing reaches only them and the application.
    qApp->installEventFilter(this);
}

void FloatingPanel::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    qApp->removeEventFilter(this);
    // A dialog left behind would float alone over the desktop, and hold the keyboard for a
    // panel that is gone. Closing the error alert is its "OK".
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window != this && window->isVisible() && owns(window) &&
            (window->windowType() == Qt::Dialog || window->windowType() == Qt::Window))
            window->close();
}

bool FloatingPanel::eventFilter(QObject *watched, QEvent *event) {
    // Every event of the application passes here while the panel shows: only a few kinds matter.
    const QEvent::Type kind = event->type();
    if ((kind != QEvent::Close && kind != QEvent::Hide && kind != QEvent::KeyPress &&
         kind != QEvent::KeyRelease) ||
        !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (kind == QEvent::KeyPress || kind == QEvent::KeyRelease) {
        // Keys the window system sent to a dialog before the keyboard left it, typed while it
        // closed, would vanish with it: they belong in the prompt.
        QWidget *window = widget->window();
        if (window == this || window->isVisible() || !owns(window))
            return false;
        QCoreApplication::sendEvent(prompt(), event);
        return true;
    }
    const Qt::WindowType type = widget->windowType();
    // A dialog has had the keyboard from the desktop; a popup (the model menu) or a tooltip
    // never has. A dialog opened from another of the panel's dialogs gives the keyboard back to
    // that one, as the desktop does.
    if (widget == this || (type != Qt::Dialog && type != Qt::Window) || !widget->parentWidget() ||
        widget->parentWidget()->window() != this)
        return false;
    if (event->type() == QEvent::Close) {
        // A dialog closes (its buttons, Return, Escape) through its close event, before it
        // goes off the screen.
        m_closingDialog = widget;
        takeKeyboardFrom(widget);
    } else if (m_closingDialog != widget) {
        // Hidden without a close: the keyboard is asked for as soon as the dialog is gone.
        takeKeyboardFrom(widget);
    }
    return false;
}

void FloatingPanel::takeKeyboardFrom(const QWidget *dialog) {
    if (!isVisible() || !windowHandle())
        return;
    if (!dialog->isActiveWindow()) {
        // The user is elsewhere (another program): the keyboard stays there, and the panel,
        // without a dialog to keep it, closes.
        m_keyboardMoved->start();
        return;
    }
    raise();
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (connection) {
        // Once the dialog that holds the keyboard is unmapped, the window manager hands the
        // keyboard to a window it picks, often passing over the panel (a tool window, off the
        // taskbar) for another program's; keys typed meanwhile would go there. Set here, before
        // the unmap is even sent, the keyboard moves from the dialog to the panel at once: the
        // app may move its keyboard between its own windows while it holds it.
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, xcb_window_t(winId()),
                            XCB_CURRENT_TIME);
    } else {
        // Asked of the native window: while the closed dialog still holds the keyboard, Qt counts
        // its parent as active, and activateWindow() would ask the desktop for nothing.
        windowHandle()->requestActivate();
    }
    // The prompt, not the control that opened the dialog.
    prompt()->setFocus(Qt::OtherFocusReason);
}

QWidget *FloatingPanel::prompt() const {
    QuickExapndedView *expanded = m_content->expandedView();
    PromptBarView *bar = expanded && !expanded->isHidden() ? expanded->promptBar()
                                                           : m_content->compactView()->promptBar();
    return bar->editor();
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
    // Decided once the activation has settled: the panel's own alert taking the keyboard keeps
    // it, anything else closes it.
    m_keyboardMoved->start();
}

void FloatingPanel::followLostKeyboard(bool settled) {
    if (!isVisible() || isActiveWindow() || keyboardStaysWithPanel())
        return;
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
