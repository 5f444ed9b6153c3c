#include "ui/kit/ErrorAlert.h"

#include <QMessageBox>

QMessageBox *ErrorAlert::make(QWidget *parent, const QString &text) {
    auto *alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Error"), text,
                                  QMessageBox::Ok, parent);
    alert->setTextFormat(Qt::PlainText);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    return alert;
}

void ErrorAlert::follow(QPointer<QMessageBox> &alert, QWidget *parent,
                        const std::optional<QString> &message, std::function<void()> dismissed) {
    if (!message) {
        if (alert)
            alert->close();
        return;
    }
    if (!alert) {
        alert = make(parent);
        QObject::connect(alert, &QMessageBox::finished, parent, std::move(dismissed));
    }
    alert->setText(*message);
    alert->open();
}
