/*
 * Selects the location service (the factory installed by setFactory, else the positioning default)
 * and bridges its callbacks to one awaited answer. The manager starts updates at construction.
 * requestLocation arms a wait and then either answers at once (service off, not authorized) or
 * asks the service for a location or for authorization. Each delegate callback ends in respond,
 * which keeps only the first answer of the armed wait and emits answered, so callers read answer()
 * after that signal. The destructor detaches the delegate so the service no longer calls into the
 * manager.
 */
#include "tools/LocationManager.h"

#include "tools/PositioningLocationService.h"
#include "tools/ToolConsole.h"

namespace {

std::function<std::unique_ptr<LocationService>()> &factory() {
    // Function-local static: empty until setFactory is called, and shared by every later make().
    static std::function<std::unique_ptr<LocationService>()> instance;
    return instance;
}

} // namespace

std::unique_ptr<LocationService> LocationService::make() {
    // An empty std::function tests false, so setFactory with an empty function restores the
    // default service.
    if (factory())
        return factory()();
    return PositioningLocationService::makeDefault();
}

void LocationService::setFactory(std::function<std::unique_ptr<LocationService>()> make) {
    factory() = std::move(make);
}

namespace {

QString locationErrorText(LocationManager::LocationError::Case which) {
    using Case = LocationManager::LocationError::Case;
    switch (which) {
    case Case::locationError:
        return QStringLiteral("The location could not be found.");
    case Case::notAuthorized:
        return QStringLiteral("Tavrin may not use the location.");
    case Case::locationServicesDisabled:
        return QStringLiteral("The location service of this system is switched off.");
    case Case::unknown:
        break;
    }
    // Case::unknown, and any value outside the enumeration, ends here.
    return QStringLiteral("The location is not known.");
}

} // namespace

LocationManager::LocationError::LocationError(Case which, QString reported)
    : AppError(locationErrorText(which))
    , m_case(which)
    , m_reported(std::move(reported)) {}

LocationManager::LocationManager()
    : m_locationManager(LocationService::make()) {
    m_locationManager->setDesiredAccuracy(LocationService::accuracyThreeKilometers);
    m_locationManager->setDelegate(this);
    // An update that arrives before any requestLocation stops the updates, and its answer is
    // dropped because nothing waits yet.
    m_locationManager->startUpdatingLocation();
}

LocationManager::~LocationManager() {
    m_locationManager->setDelegate(nullptr);
}

void LocationManager::requestLocation() {
    m_waiting = true;
    // Cleared so that answer() reads empty until this new wait is answered.
    m_answer.reset();
    if (!m_locationManager->locationServicesEnabled()) {
        respond(LocationError(LocationError::Case::locationServicesDisabled));
        return;
    }
    const auto status = m_locationManager->authorizationStatus();
    ToolConsole::printLine(QString::number(int(status)));
    switch (status) {
    case LocationService::AuthorizationStatus::restricted:
    case LocationService::AuthorizationStatus::denied:
        respond(LocationError(LocationError::Case::notAuthorized));
        break;
    case LocationService::AuthorizationStatus::authorizedAlways:
        m_locationManager->requestLocation();
        break;
    case LocationService::AuthorizationStatus::notDetermined:
    case LocationService::AuthorizationStatus::authorizedWhenInUse:
        // The answer comes later through locationManagerDidChangeAuthorization, which starts
        // updates once authorization is granted.
        m_locationManager->requestWhenInUseAuthorization();
        break;
    }
}

void LocationManager::locationManagerDidChangeAuthorization() {
    const auto status = m_locationManager->authorizationStatus();
    ToolConsole::printLine(QString::number(int(status)));
    switch (status) {
    case LocationService::AuthorizationStatus::authorizedAlways:
    case LocationService::AuthorizationStatus::authorizedWhenInUse:
        // Updates run until the first one arrives; didUpdateLocations stops them.
        m_locationManager->startUpdatingLocation();
        break;
    case LocationService::AuthorizationStatus::notDetermined:
        m_locationManager->requestWhenInUseAuthorization();
        break;
    case LocationService::AuthorizationStatus::restricted:
    case LocationService::AuthorizationStatus::denied:
        respond(LocationError(LocationError::Case::notAuthorized));
        break;
    }
}

void LocationManager::didUpdateLocations(const QList<LocationService::Location> &locations) {
    m_locationManager->stopUpdatingLocation();
    if (locations.isEmpty())
        respond(LocationError(LocationError::Case::unknown));
    else
        respond(locations.first());
}

void LocationManager::didFailWithError(const QString &error) {
    // The service's own text is kept as reported() beside the fixed message for this case.
    respond(LocationError(LocationError::Case::locationError, error));
}

void LocationManager::respond(Answer answer) {
    // Only the first answer to a waiting run counts.
    if (!m_waiting)
        return;
    m_waiting = false;
    m_answer = std::move(answer);
    emit answered();
}
