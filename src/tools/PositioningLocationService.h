#pragma once

#include "tools/LocationManager.h"

#include <QGeoPositionInfoSource>
#include <QObject>

#include <memory>

// The machine's location service through Qt Positioning (GeoClue on Linux desktops). Qt asks no
// permission up front: a source that exists counts as authorized until it reports that access
// was refused, which then reads as a denial.
class PositioningLocationService final : public QObject, public LocationService {
    Q_OBJECT

public:
    // No source: location services are off.
    explicit PositioningLocationService(std::unique_ptr<QGeoPositionInfoSource> source);
    ~PositioningLocationService() override;

    // The platform's default source, if it has one.
    static std::unique_ptr<LocationService> makeDefault();

    bool locationServicesEnabled() const override { return m_source != nullptr; }
    AuthorizationStatus authorizationStatus() const override;
    void setDelegate(Delegate *delegate) override { m_delegate = delegate; }
    void setDesiredAccuracy(double meters) override;
    void startUpdatingLocation() override;
    void stopUpdatingLocation() override;
    void requestLocation() override;
    void requestWhenInUseAuthorization() override;

private:
    void positionUpdated(const QGeoPositionInfo &info);
    void errorOccurred(QGeoPositionInfoSource::Error error);

    std::unique_ptr<QGeoPositionInfoSource> m_source;
    Delegate *m_delegate = nullptr;
    bool m_accessRefused = false;
};
