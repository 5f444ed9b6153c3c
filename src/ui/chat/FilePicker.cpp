/*
 * Shows an open-files dialog whose one name filter holds the file-name patterns of all requested
 * types, and hands the chosen URLs, or an empty list when dismissed, to the completion once the
 * dialog finishes.
 */
#include "ui/chat/FilePicker.h"

#include "ui/kit/FileDialogs.h"

#include <QFileDialog>

QString DialogFilePicker::nameFilter(const QList<FileType> &types) {
    QStringList patterns;
    for (const FileType &type : types)
        for (const QString &glob : type.globPatterns())
            if (!patterns.contains(glob))
                patterns.append(glob);
    return QStringLiteral("Files (%1)").arg(patterns.join(' '));
}

void DialogFilePicker::pickFiles(QWidget *parent, const QList<FileType> &types, Completion done) {
    auto *dialog = FileDialogs::make(parent);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(nameFilter(types));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        done(result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>{});
    });
    dialog->open();
}
