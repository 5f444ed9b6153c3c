#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace Utils {

// The platform's folder dialog, shown on its own (not a sheet: it blocks no window); the
// completion runs exactly once, later, on the GUI thread, with the folder or none when the user
// cancelled. It belongs to `owner`'s window, where there is one still, as the window's other
// dialogs do: it stays above that window and comes back with it.
void selectFolder(std::function<void(std::optional<QUrl>)> completion,
                  QPointer<QWidget> owner = {});
// Suspends (never blocks) until a folder is chosen or the dialog is cancelled.
QCoro::Task<std::optional<QUrl>> selectDirectory(QPointer<QWidget> owner = {});

// The image drawn at the target size with smooth scaling; the aspect ratio is the caller's.
QImage resized(const QImage &image, const QSize &size);

// A date as text: seconds since 1 January 2001 00:00:00 UTC, the shortest decimal that reads
// back to the same number, with a decimal point ("0.0", "60.5").
QString dateRawValue(const QDateTime &date);
// The whole text must be a number (C locale, no leading white space); anything else reads as 0.
QDateTime dateFromRawValue(const QString &raw);

} // namespace Utils
