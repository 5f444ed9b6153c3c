/*
 * Tests the memory, clock and location tools and the verbose pipe. The location tool runs against
 * a LocationService made by a factory. That service is either FakeLocationService, which logs each
 * call the location manager makes and lets a script answer through the delegate the manager
 * registered, or the Qt Positioning service over a simulated NMEA source or a source that always
 * fails. Each run installs the factory, waits for the tool inside QCoro::waitFor, turns a thrown
 * LocationError into its case, and clears the factory again.
 */
#include "support/StdoutCapture.h"
#include "support/TestMain.h"
#include "tools/AddToContext.h"
#include "tools/CurrentDateTime.h"
#include "tools/GetLocationFunc.h"
#include "tools/PositioningLocationService.h"
#include "tools/VerbosePipe.h"

#include <QBuffer>
#include <QCoroTask>
#include <QNmeaPositionInfoSource>
#include <QTimeZone>
#include <QTimer>

namespace {

// A location service driven by the test: it records what the manager asked for, and the test
// answers through the delegate.
struct FakeLocationState {
    // Shared between the test and every fake the factory makes. The script can change the status,
    // and the test can read the call log after the manager has let go of the service.
    bool enabled = true;
    LocationService::AuthorizationStatus status =
        LocationService::AuthorizationStatus::notDetermined;
    // Set by the manager through setDelegate, and the script answers through it. If it is still
    // null, the manager never registered and the script is skipped.
    LocationService::Delegate *delegate = nullptr;
    // Each call in order, compared later as one comma-joined string.
    QStringList calls;
};

class FakeLocationService final : public LocationService {
public:
    explicit FakeLocationService(std::shared_ptr<FakeLocationState> state)
        : m_state(std::move(state)) {}
    bool locationServicesEnabled() const override { return m_state->enabled; }
    AuthorizationStatus authorizationStatus() const override { return m_state->status; }
    void setDelegate(Delegate *delegate) override { m_state->delegate = delegate; }
    void setDesiredAccuracy(double meters) override {
        m_state->calls << QStringLiteral("accuracy %1").arg(meters);
    }
    void startUpdatingLocation() override { m_state->calls << QStringLiteral("start"); }
    void stopUpdatingLocation() override { m_state->calls << QStringLiteral("stop"); }
    void requestLocation() override { m_state->calls << QStringLiteral("request"); }
    void requestWhenInUseAuthorization() override { m_state->calls << QStringLiteral("authorize"); }

private:
    std::shared_ptr<FakeLocationState> m_state;
};

struct Outcome {
    QString content;
    std::optional<LocationManager::LocationError::Case> error;
};

// Runs the location tool; `script` plays the service's side once the run waits.
Outcome runLocation(const std::shared_ptr<FakeLocationState> &state,
                    const std::function<void(LocationService::Delegate *)> &script) {
    // The factory captures the state, so every service it makes writes to the same log.
    LocationService::setFactory([state] { return std::make_unique<FakeLocationService>(state); });
    Outcome outcome;
    QObject context; // drops the script if the run ended before it played
    // A zero timer fires only once waitFor spins the event loop. The script therefore plays after
    // the tool has started and is waiting for an answer.
    QTimer::singleShot(0, &context, [&] {
        if (state->delegate)
            script(state->delegate);
    });
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            GetLocationFunc tool;
            outcome.content = (co_await tool.execute({}, ToolContext())).content;
        } catch (const LocationManager::LocationError &error) {
            outcome.error = error.which();
        }
    }());
    // Cleared so the fake does not carry over into later tests.
    LocationService::setFactory(nullptr);
    return outcome;
}

// A positioning source that fails every request with one error, as a refused or broken service
// does.
class FailingSource final : public QGeoPositionInfoSource {
public:
    explicit FailingSource(Error failure)
        : QGeoPositionInfoSource(nullptr)
        , m_failure(failure) {}
    QGeoPositionInfo lastKnownPosition(bool) const override { return {}; }
    PositioningMethods supportedPositioningMethods() const override {
        return AllPositioningMethods;
    }
    int minimumUpdateInterval() const override { return 0; }
    Error error() const override { return m_failure; }
    void startUpdates() override { fail(); }
    void stopUpdates() override {}
    void requestUpdate(int) override { fail(); }

private:
    void fail() {
        // Emitted from a zero timer rather than inside startUpdates or requestUpdate. The error
        // thus arrives on a later turn of the event loop, never during the call that asked.
        QTimer::singleShot(0, this, [this] { emit errorOccurred(m_failure); });
    }
    Error m_failure;
};

// An NMEA sentence with its checksum.
QByteArray nmea(const QByteArray &body) {
    // The checksum is the XOR of every byte between '$' and '*'. For the body "AB", 0x41 ^ 0x42 =
    // 0x03, which gives "$AB*03\r\n".
    char sum = 0;
    for (const char c : body)
        sum ^= c;
    // The cast to uchar keeps number() from writing a negative value for a byte with its high bit
    // set. rightJustified keeps a leading zero.
    return "$" + body + "*" + QByteArray::number(uchar(sum), 16).rightJustified(2, '0').toUpper() +
           "\r\n";
}

// The location tool over a real Qt Positioning service with `source`.
Outcome runPositioning(std::function<std::unique_ptr<QGeoPositionInfoSource>()> source) {
    // Each service gets a fresh source from the caller's function, and a null source is passed on
    // as it is.
    LocationService::setFactory(
        [source] { return std::make_unique<PositioningLocationService>(source()); });
    Outcome outcome;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            GetLocationFunc tool;
            outcome.content = (co_await tool.execute({}, ToolContext())).content;
        } catch (const LocationManager::LocationError &error) {
            outcome.error = error.which();
        }
    }());
    LocationService::setFactory(nullptr);
    return outcome;
}

} // namespace

class TestClockAndLocationTools final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // The memory tool writes "Add to context:" straight before the text and ignores an unknown key
    // such as "x". It answers with empty content and asks for the result to go back to the model.
    void memoryWritesItsPrefixWithoutBlank() {
        auto pipe = std::make_shared<VerbosePipe>();
        QByteArray received;
        pipe->setReadabilityHandler([&](const QByteArray &bytes) { received += bytes; });
        GPTToolFunction::AddToContext tool;
        const auto result =
            QCoro::waitFor(tool.execute(QStringLiteral(R"({"text":"Hello world","x":1})"),
                                        ToolContext(nullptr, Cancellation::none(), pipe, nullptr)));
        QCOMPARE(received, QByteArray("Add to context:Hello world"));
        QCOMPARE(result.content, "");
        QVERIFY(result.submitToGPT);
        QCOMPARE(std::get<GPTToolFunction::AddToContext::Output>(result.output).content,
                 "Hello world");
        // An empty text is remembered too.
        const auto empty =
            QCoro::waitFor(tool.execute(QStringLiteral(R"({"text":""})"), ToolContext()));
        QCOMPARE(std::get<GPTToolFunction::AddToContext::Output>(empty.output).content, "");
    }

    // Bytes written before any handler is set are not kept for it, and nothing arrives after
    // closeReadingEnd. So only "a" reaches the handler.
    void pipeDropsWritesOnceClosed() {
        VerbosePipe pipe;
        QByteArray received;
        pipe.write(QStringLiteral("before reader"));
        pipe.setReadabilityHandler([&](const QByteArray &bytes) { received += bytes; });
        pipe.write(QStringLiteral("a"));
        pipe.closeReadingEnd();
        pipe.write(QStringLiteral("b"));
        QCOMPARE(received, QByteArray("a"));
    }

    void dateTimeIsUtcWhateverTheZone() {
        // Berlin is at UTC+2 on the first of May, so 11:30 there is 09:30 UTC.
        const QDateTime moment(QDate(2024, 5, 1), QTime(11, 30), QTimeZone("Europe/Berlin"));
        QCOMPARE(GPTToolFunction::CurrentDateTime::describe(moment), "2024-05-01 09:30:00 +0000");
        GPTToolFunction::CurrentDateTime tool;
        // Non-JSON arguments still give the current time.
        const auto result = QCoro::waitFor(tool.execute(QStringLiteral("not json"), ToolContext()));
        // chopped(6) drops " +0000", leaving the date and time to parse.
        const QDateTime read =
            QDateTime::fromString(result.content.chopped(6), "yyyy-MM-dd HH:mm:ss");
        QVERIFY(read.isValid());
        QVERIFY(result.content.endsWith(QStringLiteral(" +0000")));
        QVERIFY(result.verboseOutput);
        QVERIFY(std::holds_alternative<std::monostate>(result.output));
    }

    void locationText_data() {
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<QString>("text");
        // A whole number of degrees keeps ".0" rather than printing as 13.
        QTest::newRow("whole keeps .0") << 52.52 << 13.0 << "Location: 52.52, 13.0";
        QTest::newRow("negative") << -33.8688 << 151.2093 << "Location: -33.8688, 151.2093";
        QTest::newRow("zero") << 0.0 << -0.5 << "Location: 0.0, -0.5";
    }

    void locationText() {
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(QString, text);
        QCOMPARE(GetLocationFunc::describe({latitude, longitude}), text);
    }

    void locationAnswers_data() {
        using Status = LocationService::AuthorizationStatus;
        using Case = LocationManager::LocationError::Case;
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>(
            "script"); // 0 grant, 1 deny, 2 two locations, 3 empty, 4 failure, 5 two answers
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("error"); // -1 none
        QTest::addColumn<QString>("calls");
        // Even with services off or access denied, the manager has already set the accuracy and
        // started before it reports the error.
        QTest::newRow("services off")
            << false << int(Status::notDetermined) << 0 << "" << int(Case::locationServicesDisabled)
            << "accuracy 3000,start";
        QTest::newRow("denied") << true << int(Status::denied) << 0 << ""
                                << int(Case::notAuthorized) << "accuracy 3000,start";
        // After authorize, the granted status makes the manager start again, and the first
        // location then stops it.
        QTest::newRow("undetermined, then granted")
            << true << int(Status::notDetermined) << 0 << "Location: 1.5, 2.0" << -1
            << "accuracy 3000,start,authorize,start,stop";
        QTest::newRow("undetermined, then denied")
            << true << int(Status::notDetermined) << 1 << "" << int(Case::notAuthorized)
            << "accuracy 3000,start,authorize";
        // With authorization in place the manager requests a location, and of the two it gets it
        // reports the first.
        QTest::newRow("always: first of two locations")
            << true << int(Status::authorizedAlways) << 2 << "Location: 52.52, 13.0" << -1
            << "accuracy 3000,start,request,stop";
        // An empty list of locations is an unknown error, still followed by a stop.
        QTest::newRow("empty list") << true << int(Status::authorizedAlways) << 3 << ""
                                    << int(Case::unknown) << "accuracy 3000,start,request,stop";
        // A when-in-use status still leads to an authorize call, and the failure the service
        // reports ends the run with a location error.
        QTest::newRow("service failure")
            << true << int(Status::authorizedWhenInUse) << 4 << "" << int(Case::locationError)
            << "accuracy 3000,start,authorize";
        // Each update is followed by a stop, but only the first answer counts. The second location
        // and the late failure change nothing.
        QTest::newRow("later answers dropped")
            << true << int(Status::authorizedAlways) << 5 << "Location: 1.0, 1.0" << -1
            << "accuracy 3000,start,request,stop,stop";
    }

    void locationAnswers() {
        QFETCH(bool, enabled);
        QFETCH(int, status);
        QFETCH(int, script);
        QFETCH(QString, content);
        QFETCH(int, error);
        QFETCH(QString, calls);
        auto state = std::make_shared<FakeLocationState>();
        state->enabled = enabled;
        state->status = LocationService::AuthorizationStatus(status);
        // Keeps the manager's printed lines out of the test log; the capture repeats them there
        // only if the test fails.
        StdoutCapture capture;
        const Outcome outcome = runLocation(state, [&](LocationService::Delegate *delegate) {
            switch (script) {
            case 0:
                // The status changes before the notice, so the new value is in place when the
                // delegate is told.
                state->status = LocationService::AuthorizationStatus::authorizedWhenInUse;
                delegate->locationManagerDidChangeAuthorization();
                delegate->didUpdateLocations({{1.5, 2.0}});
                break;
            case 1:
                state->status = LocationService::AuthorizationStatus::denied;
                delegate->locationManagerDidChangeAuthorization();
                break;
            case 2:
                delegate->didUpdateLocations({{52.52, 13.0}, {1, 1}});
                break;
            case 3:
                delegate->didUpdateLocations({});
                break;
            case 4:
                delegate->didFailWithError(QStringLiteral("no fix"));
                break;
            case 5:
                delegate->didUpdateLocations({{1, 1}});
                delegate->didUpdateLocations({{2, 2}});
                delegate->didFailWithError(QStringLiteral("late"));
                break;
            }
        });
        QCOMPARE(outcome.content, content);
        // -1 stands for no error, matching the data column.
        QCOMPARE(outcome.error ? int(*outcome.error) : -1, error);
        QCOMPARE(state->calls.join(u','), calls);
    }
    // The service of this machine is Qt Positioning: a simulated receiver answers with its fix,
    // a missing source reads as services off, a refusal as not authorized, a failure as an error.
    void positioningService_data() {
        using Case = LocationManager::LocationError::Case;
        QTest::addColumn<int>("source"); // 0 NMEA fix, 1 none, 2 access refused, 3 closed
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("error");
        // In the GPRMC sentences, 5200.000,S is 52 degrees 0 minutes south, so -52.0, and
        // 01300.000,E is 13.0.
        QTest::newRow("simulated fix") << 0 << "Location: -52.0, 13.0" << -1;
        QTest::newRow("no source") << 1 << "" << int(Case::locationServicesDisabled);
        QTest::newRow("access refused") << 2 << "" << int(Case::notAuthorized);
        QTest::newRow("source fails") << 3 << "" << int(Case::locationError);
    }

    void positioningService() {
        QFETCH(int, source);
        QFETCH(QString, content);
        QFETCH(int, error);
        const QByteArray log =
            nmea("GPRMC,092750.000,A,5200.000,S,01300.000,E,0.02,31.66,280511,,,A") +
            nmea("GPRMC,092751.000,A,5200.000,S,01300.000,E,0.02,31.66,280511,,,A");
        StdoutCapture capture;
        const Outcome outcome = runPositioning([&]() -> std::unique_ptr<QGeoPositionInfoSource> {
            switch (source) {
            case 0: {
                auto nmeaSource = std::make_unique<QNmeaPositionInfoSource>(
                    QNmeaPositionInfoSource::SimulationMode);
                // Parented to the source, so the buffer is destroyed together with it.
                auto *device = new QBuffer(nmeaSource.get());
                device->setData(log);
                device->open(QIODevice::ReadOnly);
                nmeaSource->setDevice(device);
                return nmeaSource;
            }
            case 2:
                return std::make_unique<FailingSource>(QGeoPositionInfoSource::AccessError);
            case 3:
                return std::make_unique<FailingSource>(QGeoPositionInfoSource::ClosedError);
            // Source 1 gives no source at all, which the service reports as location services
            // disabled.
            default:
                return nullptr;
            }
        });
        QCOMPARE(outcome.content, content);
        QCOMPARE(outcome.error ? int(*outcome.error) : -1, error);
    }
};

QTEST_GUILESS_MAIN(TestClockAndLocationTools)
#include "tst_ClockAndLocationTools.moc"
