#include "ui/kit/FileDialogs.h"

#include <QDir>
#include <QFileDialog>

namespace {

QString &lastDirectory() {
    static QString directory;
    return directory;
}

// The suffix of a name filter's first pattern: "png" of "PNG image (*.png)"; none when that
// pattern names no one suffix ("*", "*.tar.*").
QString filterSuffix(const QString &filter) {
    const qsizetype open = filter.lastIndexOf(u'(');
    const qsizetype close = filter.lastIndexOf(u')');
    const QString patterns =
        open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : filter;
    const QString first = patterns.section(u' ', 0, 0, QString::SectionSkipEmpty);
    if (!first.startsWith(QLatin1String("*.")))
        return {};
    const QString suffix = first.mid(2);
    for (const QChar c : suffix)
        if (c == u'*' || c == u'?' || c == u'[')
            return {};
    return suffix;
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

void suffixFollowsFilter(QFileDialog *dialog) {
    // The dialog adds the default suffix to a name that has none; Qt never derives it from the
    // filters by itself, so "img" under a PNG filter would be saved as "img".
    const auto follow = [dialog](const QString &filter) {
        dialog->setDefaultSuffix(filterSuffix(filter));
    };
    const QString selected = dialog->selectedNameFilter();
    follow(selected.isEmpty() ? dialog->nameFilters().value(0) : selected);
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog, follow);
}

} // namespace FileDialogs
