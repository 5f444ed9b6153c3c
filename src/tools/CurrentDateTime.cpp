/*
 * Answers with the current UTC time as formatted by describe, ignoring the arguments and the tool
 * context.
 */
#include "tools/CurrentDateTime.h"

QString GPTToolFunction::CurrentDateTime::describe(const QDateTime &moment) {
    // Converting first makes the fixed +0000 suffix true whatever zone the moment carries.
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" +0000");
}

QCoro::Task<GPTToolFunction::Result> GPTToolFunction::CurrentDateTime::execute(QString,
                                                                               ToolContext) {
    Result result;
    result.content = describe(QDateTime::currentDateTimeUtc());
    result.verboseOutput = describe(QDateTime::currentDateTimeUtc());
    co_return result;
}
