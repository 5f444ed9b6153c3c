/*
 * Turns a widget into a file drop target by filtering its drag events: drags carrying URLs go to
 * the drop model, which hears when one enters, gets the drop to act on, and is told when the drag
 * leaves or a drop ends.
 */
#include "ui/chat/FileDropTarget.h"

#include "knowledge/DropFilesModel.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

FileDropTarget::FileDropTarget(QWidget *widget, DropFilesModel *model)
    : QObject(widget)
    , m_model(model) {
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

bool FileDropTarget::eventFilter(QObject *watched, QEvent *event) {
    // Once the model is gone, the widget's events pass through untouched.
    if (!m_model)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto *drag = static_cast<QDragEnterEvent *>(event);
        // A drag without URLs is left to the widget's own handling.
        if (!drag->mimeData()->hasUrls())
            return false;
        m_model->dropEntered(*drag->mimeData());
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!drag->mimeData()->hasUrls())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::DragLeave:
        m_model->dropExited();
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!drop->mimeData()->hasUrls())
            return false;
        // The drop is accepted only when the model took it.
        if (m_model->performDrop(*drop->mimeData()))
            drop->acceptProposedAction();
        // A finished drag leaves the area too.
        m_model->dropExited();
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
