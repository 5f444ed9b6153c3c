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

// Follows a view model's error text: shows it in `alert` (made on first use, one per view), or
// closes the alert when the text is gone. Any way of closing the alert is its "OK" and calls
// `dismissed`, which clears the text.
void follow(QPointer<QMessageBox> &alert, QWidget *parent, const std::optional<QString> &message,
            std::function<void()> dismissed);
} // namespace ErrorAlert
