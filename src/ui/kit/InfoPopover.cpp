#include "ui/kit/InfoPopover.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

InfoPopover::InfoPopover(QWidget *parent)
    // A tool-tip window: placed where it is asked to be, never activated, never decorated.
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive)
                    hide();
            });
}

void InfoPopover::showUnder(QWidget *control) {
    adjustSize();
    move(control->mapToGlobal(QPoint(0, control->height())));
    m_anchorWindow = control->window();
    m_anchorWindow->installEventFilter(this);
    // Sees every press and key of the app while it is open.
    qApp->installEventFilter(this);
    show();
}

void InfoPopover::hideEvent(QHideEvent *event) {
    qApp->removeEventFilter(this);
    if (m_anchorWindow)
        m_anchorWindow->removeEventFilter(this);
    m_anchorWindow = nullptr;
    QFrame::hideEvent(event);
}

bool InfoPopover::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // Outside it: closed, and the press goes on where it was going.
        const QPoint at = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        if (!geometry().contains(at))
            hide();
        return false;
    }
    case QEvent::KeyPress:
        // Escape closes it and nothing else (not the window below).
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            hide();
            return true;
        }
        return false;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Hide:
        // Left behind by its window otherwise.
        if (watched == m_anchorWindow)
            hide();
        return false;
    default:
        return false;
    }
}
