#include "ui/kit/ErrorAlert.h"

#include <QMessageBox>

QMessageBox *ErrorAlert::make(QWidget *parent, const QString &text) {
    auto *alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Error"), text,
                                  QMessageBox::Ok, parent);
    alert->setTextFormat(Qt::PlainText);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    return alert;
}
