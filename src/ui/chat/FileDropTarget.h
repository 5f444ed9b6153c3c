#pragma once

#include <QObject>
#include <QPointer>

class DropFilesModel;

// Makes a widget a drop target for files: drags that carry URLs are forwarded to the drop model,
// which decides what to attach. Only local files ever become attachments.
class FileDropTarget final : public QObject {
    Q_OBJECT
public:
    // Installs itself on `widget` (which must stay alive as long as this object) and turns on
    // its drops.
    FileDropTarget(QWidget *widget, DropFilesModel *model);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<DropFilesModel> m_model;
};
