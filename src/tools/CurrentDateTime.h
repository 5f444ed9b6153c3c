#pragma once

#include "tools/GPTToolFunction.h"

#include <QDateTime>

// Tells the current date and time in UTC, e.g. "2024-05-01 09:30:00 +0000". Offered to no model:
// every request carries the date in its system text already.
class GPTToolFunction::CurrentDateTime final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "CurrentDateTime";

    // The default description of a moment: UTC, whatever the machine's time zone.
    static QString describe(const QDateTime &moment);

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;
};
