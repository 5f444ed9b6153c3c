#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QMessageBox;
class QWidget;

// The app's "Error" alert: no icon, one OK button, deleted once closed. Its text often comes from
// outside (a provider's error body, the file system's reason), so it is shown as written, never
// as markup.
namespace ErrorAlert {
QMessageBox *make(QWidget *parent, const QString &text = {});

// Keeps a message box wide enough that the desktop shows its whole title beside the title bar's
// buttons, and its text in lines of a readable length. make() does this for the error alert;
// the app's other alerts call it once their icon is set (QMessageBox builds its layout
// anew when the icon or an informative text changes).
void keepTitleWhole(QMessageBox *alert);
// The title as the desktop shows it ("Error — Tavrin"), and the width keepTitleWhole() keeps.
QString shownTitle(const QWidget *window);
int minimumWidth(const QWidget *window);

// Follows a view model's error text: shows it in `alert` (made on first use, one per view), or
// closes the alert when the text is gone. Any way of closing the alert is its "OK" and calls
// `dismissed`, which clears the text.
void follow(QPointer<QMessageBox> &alert, QWidget *parent, const std::optional<QString> &message,
            std::function<void()> dismissed);
} // namespace ErrorAlert
