/*
 * Adapts a Qt Positioning source to the LocationService interface. Each public call is forwarded
 * to the owned source when there is one, and does nothing when there is none. The source's
 * positionUpdated and errorOccurred signals feed two private handlers that call the delegate. A
 * valid coordinate becomes a one-element location list. An access error sets a flag that
 * authorizationStatus then reports as denied. Other errors become a readable message. Signals that
 * arrive before a delegate is set are dropped.
 */
#include "tools/PositioningLocationService.h"

#include <QGeoCoordinate>

PositioningLocationService::PositioningLocationService(
    std::unique_ptr<QGeoPositionInfoSource> source)
    : m_source(std::move(source)) {
    // A null source is kept: every other method checks it, so the object stays usable and simply
    // reports location services as off.
    if (!m_source)
        return;
    connect(m_source.get(), &QGeoPositionInfoSource::positionUpdated, this,
            &PositioningLocationService::positionUpdated);
    connect(m_source.get(), &QGeoPositionInfoSource::errorOccurred, this,
            &PositioningLocationService::errorOccurred);
}

PositioningLocationService::~PositioningLocationService() {
    // Updates are stopped here, before the member unique_ptr destroys the source after this body.
    if (m_source)
        m_source->stopUpdates();
}

std::unique_ptr<LocationService> PositioningLocationService::makeDefault() {
    // When the platform offers no source, the resulting null pointer produces a service with
    // location services off, not a failure.
    return std::make_unique<PositioningLocationService>(std::unique_ptr<QGeoPositionInfoSource>(
        QGeoPositionInfoSource::createDefaultSource(nullptr)));
}

LocationService::AuthorizationStatus PositioningLocationService::authorizationStatus() const {
    // The flag is only ever set and never cleared, so one refusal reads as denied for the rest of
    // this object's life.
    return m_accessRefused ? AuthorizationStatus::denied : AuthorizationStatus::authorizedAlways;
}

void PositioningLocationService::setDesiredAccuracy(double meters) {
    // A few kilometres are within reach of network positioning; no need to wait for satellites.
    if (m_source && meters >= LocationService::accuracyThreeKilometers)
        m_source->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
}

void PositioningLocationService::startUpdatingLocation() {
    if (m_source)
        m_source->startUpdates();
}

void PositioningLocationService::stopUpdatingLocation() {
    if (m_source)
        m_source->stopUpdates();
}

void PositioningLocationService::requestLocation() {
    if (m_source)
        m_source->requestUpdate();
}

void PositioningLocationService::requestWhenInUseAuthorization() {
    // Nothing to ask: the updates started at creation bring the location, or the refusal.
    startUpdatingLocation();
}

void PositioningLocationService::positionUpdated(const QGeoPositionInfo &info) {
    // Updates without a delegate or with an invalid coordinate are discarded, not kept for later.
    if (!m_delegate || !info.coordinate().isValid())
        return;
    m_delegate->didUpdateLocations(
        {Location{info.coordinate().latitude(), info.coordinate().longitude()}});
}

void PositioningLocationService::errorOccurred(QGeoPositionInfoSource::Error error) {
    if (!m_delegate)
        return;
    if (error == QGeoPositionInfoSource::AccessError) {
        m_accessRefused = true;
        m_delegate->locationManagerDidChangeAuthorization();
        return;
    }
    // NoError carries nothing to report, so the delegate is not called.
    if (error == QGeoPositionInfoSource::NoError)
        return;
    const QString text = error == QGeoPositionInfoSource::ClosedError
                             ? QStringLiteral("The location source was closed.")
                         : error == QGeoPositionInfoSource::UpdateTimeoutError
                             ? QStringLiteral("No location could be found in time.")
                             : QStringLiteral("The location source failed.");
    m_delegate->didFailWithError(text);
}
