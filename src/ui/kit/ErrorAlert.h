#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// The app's "Error" alert: no icon, one OK button, deleted once closed. Its text often comes from
// outside (a provider's error body, the file system's reason), so it is shown as written, never
// as markup.
namespace ErrorAlert {
QMessageBox *make(QWidget *parent, const QString &text = {});
}
