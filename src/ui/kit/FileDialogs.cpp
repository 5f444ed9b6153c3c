#include "ui/kit/FileDialogs.h"

#include <QDir>
#include <QFileDialog>

namespace {

QString &lastDirectory() {
    static QString directory;
    return directory;
}

} // namespace

namespace FileDialogs {

QString startDirectory() {
    const QString &last = lastDirectory();
    return !last.isEmpty() && QDir(last).exists() ? last : QDir::homePath();
}

void remember(const QString &directory) {
    if (!directory.isEmpty())
        lastDirectory() = directory;
}

QFileDialog *make(QWidget *parent, const QString &caption) {
    auto *dialog = new QFileDialog(parent, caption, startDirectory());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::accepted, dialog,
                     [dialog] { remember(dialog->directory().absolutePath()); });
    return dialog;
}

} // namespace FileDialogs
