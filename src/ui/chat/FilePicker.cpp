#include "ui/chat/FilePicker.h"

#include <QFileDialog>
#include <QMimeDatabase>

QString DialogFilePicker::nameFilter(const QList<FileType> &types) {
    const QString extensionPrefix = QStringLiteral("ext:");
    QMimeDatabase mimes;
    QStringList patterns;
    for (const FileType &type : types) {
        const QString name = type.name();
        const QStringList globs = name.startsWith(extensionPrefix)
                                      ? QStringList{"*." + name.mid(extensionPrefix.size())}
                                      : mimes.mimeTypeForName(name).globPatterns();
        for (const QString &glob : globs)
            if (!patterns.contains(glob))
                patterns.append(glob);
    }
    return QStringLiteral("Files (%1)").arg(patterns.join(' '));
}

void DialogFilePicker::pickFiles(QWidget *parent, const QList<FileType> &types, Completion done) {
    auto *dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(nameFilter(types));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        done(result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>{});
    });
    dialog->open();
}
