#include "ui/kit/ErrorAlert.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>

#include <algorithm>

namespace {

// The width below which the alert's text would wrap into a narrow column: about forty average
// characters of its font.
constexpr int narrowestInCharacters = 40;
// Beside its title, a title bar holds the window's icon and its buttons (minimise, maximise,
// close) with some space between them: room for this many lines of the title's height.
constexpr int titleBarButtonsInLines = 6;

} // namespace

QString ErrorAlert::shownTitle(const QWidget *window) {
    // The desktop shows a window's title followed by the application's name, as Qt hands it on.
    const QString name = QGuiApplication::applicationDisplayName();
    const QString title = window->windowTitle();
    if (name.isEmpty() || title.isEmpty() || title.endsWith(name))
        return title.isEmpty() ? name : title;
    return title + QStringLiteral(" \u2014 ") + name;
}

int ErrorAlert::minimumWidth(const QWidget *window) {
    // Title bars set the title in their own font, often bold: the application's title-bar font
    // in bold is the closest measure Qt has of it.
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const QFontMetrics title(titleFont);
    const int wholeTitle =
        title.horizontalAdvance(shownTitle(window)) + titleBarButtonsInLines * title.height();
    const int readable = narrowestInCharacters * window->fontMetrics().averageCharWidth();
    return std::max(wholeTitle, readable);
}

void ErrorAlert::keepTitleWhole(QMessageBox *alert) {
    // Without a floor a short text gives an alert about as wide as its button, and the desktop
    // cuts the title to fit ("Erro… vrin"). QMessageBox fixes its own size from its layout's
    // minimum each time it is shown or its text changes, so the floor is an item of that layout.
    // A long text still wraps at QMessageBox's own limit.
    auto *grid = qobject_cast<QGridLayout *>(alert->layout());
    if (!grid)
        return;
    grid->addItem(new QSpacerItem(minimumWidth(alert), 0, QSizePolicy::Minimum), grid->rowCount(),
                  0, 1, grid->columnCount());
}

QMessageBox *ErrorAlert::make(QWidget *parent, const QString &text) {
    auto *alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Error"), text,
                                  QMessageBox::Ok, parent);
    alert->setTextFormat(Qt::PlainText);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    keepTitleWhole(alert);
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
