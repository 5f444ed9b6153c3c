/*
 * Asks a LocationManager for one position and waits on its answered signal until an answer arrives
 * or the call is cancelled. execute prints the raw coordinates and returns them as "Location: lat,
 * long" text.
 */
#include "tools/GetLocationFunc.h"

#include "tools/ToolConsole.h"

#include <QCoroSignal>

namespace {

// The shortest text that reads back the same value. An integral value gets ".0", so 12 becomes
// "12.0", while "1e+20", "nan" and "inf" are left as they are.
QString shortest(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') &&
        !text.contains(u'i'))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

QString GetLocationFunc::describe(const LocationService::Location &location) {
    return QStringLiteral("Location: ") + shortest(location.latitude) + QStringLiteral(", ") +
           shortest(location.longitude);
}

QCoro::Task<LocationService::Location> GetLocationFunc::getLocation(Cancellation cancellation) {
    LocationManager manager;
    bool stopped = false;
    // Cancelling sets stopped and queues an answered signal so that the loop below wakes. The
    // lambda captures locals by reference, and `registration` is declared after them, so it goes
    // out of scope first.
    const auto registration = cancellation.onCancel([&manager, &stopped] {
        stopped = true;
        QMetaObject::invokeMethod(&manager, &LocationManager::answered, Qt::QueuedConnection);
    });
    manager.requestLocation();
    // The answer is checked before each await, so an answer that is already there is not waited
    // for.
    while (!manager.answer() && !stopped)
        co_await qCoro(&manager, &LocationManager::answered);
    // Throws before reading the answer, since after a stop there may be none.
    cancellation.throwIfCancelled();
    const LocationManager::Answer answer = *manager.answer();
    if (const auto *error = std::get_if<LocationManager::LocationError>(&answer))
        throw *error;
    co_return std::get<LocationService::Location>(answer);
}

QCoro::Task<GPTToolFunction::Result> GetLocationFunc::execute(QString, ToolContext context) {
    const LocationService::Location location = co_await getLocation(context.cancellation());
    ToolConsole::printLine(
        QStringLiteral("<%1,%2>").arg(location.latitude).arg(location.longitude));
    Result result;
    result.content = describe(location);
    co_return result;
}
