#pragma once

#include "tools/GPTToolFunction.h"
#include "tools/LocationManager.h"

// Tells the machine's geographic position. Offered to no model.
class GetLocationFunc final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "GetLocationFunc";

    // "Location: <latitude>, <longitude>", each in its shortest form that reads back the same.
    static QString describe(const LocationService::Location &location);

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;

private:
    // Waits without a time limit, as long as the service takes (or until cancelled).
    QCoro::Task<LocationService::Location> getLocation(Cancellation cancellation);
};
