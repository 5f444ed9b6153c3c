/*
 * Opens the picker for images and the model's document types, then appends the chosen files to the
 * form's attachments.
 */
#include "ui/quickprompt/QuickFilePicking.h"

#include "knowledge/DropFilesModel.h"
#include "ui/chat/FilePicker.h"

#include <QPointer>
#include <QWidget>

void pickQuickPromptFiles(FilePicker &picker, QWidget *form, DropFilesModel *model) {
    QList<FileType> types{FileType::image()};
    types.append(model->supportedDocumentUTTypes());
    // The form is held through a QPointer because the picker may answer after the form is gone; in
    // that case the files are dropped.
    picker.pickFiles(form, types, [form = QPointer(form), model](const QList<QUrl> &files) {
        if (!form)
            return;
        FileAttachmentList picked;
        for (const QUrl &url : files)
            picked.append(FileAttachment::create(url));
        model->appendAttachments(picked);
    });
}
