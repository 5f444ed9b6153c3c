#pragma once

#include "core/util/AppError.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// The machine's location service as the location tool drives it: an authorization state, updates
// that are started and stopped, a one-time request, and answers through the delegate callbacks.
class LocationService {
public:
    enum class AuthorizationStatus {
        notDetermined = 0,
        restricted = 1,
        denied = 2,
        authorizedAlways = 3,
        authorizedWhenInUse = 4,
    };

    struct Location {
        double latitude = 0;
        double longitude = 0;
    };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void locationManagerDidChangeAuthorization() = 0;
        virtual void didUpdateLocations(const QList<Location> &locations) = 0;
        virtual void didFailWithError(const QString &error) = 0;
    };

    static constexpr double accuracyThreeKilometers = 3000;

    virtual ~LocationService() = default;

    virtual bool locationServicesEnabled() const = 0;
    virtual AuthorizationStatus authorizationStatus() const = 0;
    virtual void setDelegate(Delegate *delegate) = 0;
    virtual void setDesiredAccuracy(double meters) = 0;
    virtual void startUpdatingLocation() = 0;
    virtual void stopUpdatingLocation() = 0;
    virtual void requestLocation() = 0;
    virtual void requestWhenInUseAuthorization() = 0;

    // The service of this machine (Qt Positioning's default source; without one, location
    // services read as switched off). Tests put their own in its place.
    static std::unique_ptr<LocationService> make();
    static void setFactory(std::function<std::unique_ptr<LocationService>()> factory);
};

// Bridges the callback-driven service to one awaited answer: the first answer (a location or an
// error) resumes the waiting run; later ones are dropped.
class LocationManager final : public QObject, private LocationService::Delegate {
    Q_OBJECT

public:
    class LocationError final : public AppError {
    public:
        enum class Case { locationError, notAuthorized, locationServicesDisabled, unknown };

        explicit LocationError(Case which, QString reported = {});
        Case which() const { return m_case; }
        QString reported() const { return m_reported; }

    private:
        Case m_case;
        QString m_reported;
    };

    using Answer = std::variant<LocationService::Location, LocationError>;

    LocationManager();
    ~LocationManager() override;

    // Starts waiting for an answer (replacing an earlier wait) and asks the service for it.
    void requestLocation();
    // The answer once it came.
    std::optional<Answer> answer() const { return m_answer; }

signals:
    void answered();

private:
    void locationManagerDidChangeAuthorization() override;
    void didUpdateLocations(const QList<LocationService::Location> &locations) override;
    void didFailWithError(const QString &error) override;
    void respond(Answer answer);

    std::unique_ptr<LocationService> m_locationManager;
    bool m_waiting = false; // a run waits for the answer
    std::optional<Answer> m_answer;
};
