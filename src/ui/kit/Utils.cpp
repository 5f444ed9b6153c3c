/*
 * Shows the folder dialog without blocking, either with a callback or as an awaitable coroutine,
 * and converts dates to and from text as seconds since a fixed reference instant. selectDirectory
 * wraps selectFolder: the completion emits a one-shot signal on a relay object, and the coroutine
 * awaits that signal. dateRawValue writes the shortest decimal, and dateFromRawValue reads it back
 * in the C locale, rounded to whole milliseconds.
 */
#include "ui/kit/Utils.h"

#include "ui/kit/FileDialogs.h"
#include "ui/kit/SecondaryWindow.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QFileDialog>
#include <QPointer>

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace {

// Carries one choice from the completion into the awaiting coroutine.
class ChoiceRelay final : public QObject {
    Q_OBJECT
signals:
    void chosen(const QUrl &url, bool present);
};

// A function-local static, built once on first use and shared by both date conversions.
const QDateTime &referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

} // namespace

namespace Utils {

void selectFolder(std::function<void(std::optional<QUrl>)> completion, QPointer<QWidget> owner) {
    // Queued on the application object, so selectFolder returns at once and the dialog is built on
    // a later pass of the GUI thread's event loop.
    QMetaObject::invokeMethod(
        qApp,
        [completion = std::move(completion), owner] {
            // No parent widget: the dialog outlives a window closed under it, and still answers.
            auto *dialog = FileDialogs::make(nullptr);
            SecondaryWindow::belongTo(dialog, owner);
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly);
            dialog->setAcceptMode(QFileDialog::AcceptOpen);
            QObject::connect(dialog, &QFileDialog::finished, dialog,
                             [dialog, completion, owner](int result) {
                                 // The keyboard goes back to the window the dialog was over,
                                 // not to whatever the desktop had in front before.
                                 const QWidget *active = QApplication::activeWindow();
                                 // Only when the dialog itself is still active, or nothing is, so
                                 // a window the user went to meanwhile keeps the activation.
                                 if (owner && (!active || active == dialog))
                                     owner->window()->activateWindow();
                                 const QList<QUrl> urls = dialog->selectedUrls();
                                 if (result == QDialog::Accepted && !urls.isEmpty())
                                     completion(urls.first());
                                 else
                                     completion(std::nullopt);
                             });
            dialog->show();
        },
        Qt::QueuedConnection);
}

QCoro::Task<std::optional<QUrl>> selectDirectory(QPointer<QWidget> owner) {
    // Has no parent: deleteLater removes it once the choice has come, and the QPointer tells the
    // completion whether it still exists.
    QPointer<ChoiceRelay> relay = new ChoiceRelay;
    selectFolder(
        [relay](std::optional<QUrl> url) {
            if (relay)
                emit relay->chosen(url.value_or(QUrl()), url.has_value());
        },
        std::move(owner));
    // The url and the flag arrive as a tuple; the flag tells a cancel apart from a choice, because
    // a cancel also sends an empty QUrl.
    const auto [url, present] = co_await qCoro(relay.data(), &ChoiceRelay::chosen);
    if (relay)
        relay->deleteLater();
    co_return present ? std::optional<QUrl>(url) : std::nullopt;
}

QImage resized(const QImage &image, const QSize &size) {
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QString dateRawValue(const QDateTime &date) {
    // Worked: 60500 ms after the reference gives 60.5 and the text "60.5"; 60000 ms gives "60",
    // which becomes "60.0".
    const double seconds = referenceDate().msecsTo(date) / 1000.0;
    QString text = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    // An exponent form such as "1e+21", and the words nan and inf (both contain 'n'), get no ".0"
    // appended.
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n'))
        text += QLatin1String(".0");
    return text;
}

QDateTime dateFromRawValue(const QString &raw) {
    double seconds = 0;
    const QByteArray bytes = raw.toUtf8();
    // Leading white space is refused here because strtod_l would skip it. Empty text also stays at
    // 0 seconds.
    if (!bytes.isEmpty() && !std::isspace(static_cast<unsigned char>(bytes.front()))) {
        // strtod_l with the C locale: the user's locale must not change the decimal point.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        char *end = nullptr;
        const double value = strtod_l(bytes.constData(), &end, c);
        // A parse counts only if it consumed every byte: "12abc" stops after "12" and reads as 0.
        if (end == bytes.constData() + bytes.size())
            seconds = value;
    }
    // Rounded to whole milliseconds: "60.5" gives 60500 ms after the reference.
    return referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
}

} // namespace Utils

#include "Utils.moc"
