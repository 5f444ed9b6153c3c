#include "tools/GPTToolsManger.h"

#include "tools/AddToContext.h"
#include "tools/GPTTools.h"

namespace {

struct Row {
    const char *apiName;
    const char *id;
    const char *label;
    const GPTToolFunction::Type &type;
    const char *description;
    bool shared; // false: only helper chats use it
};

} // namespace

GPTToolsManger::GPTToolsManger() {
    const Row rows[] = {
        {"add_to_context", "memorize", "Memorize",
         GPTToolFunction::type<GPTToolFunction::AddToContext>(),
         "When the user says that you need to remember something use this function to save "
         "critical instructions or information to the session's context for future recall.",
         true},
    };
    for (const Row &row : rows) {
        const GPTTools::FunctionRegistration registration{QString::fromUtf8(row.id), &row.type,
                                                          QString::fromUtf8(row.description),
                                                          QString::fromUtf8(row.label)};
        const QString apiName = QString::fromUtf8(row.apiName);
        GPTTools::allTools().registerFunction(apiName, registration);
        if (row.shared)
            GPTTools::shared().registerFunction(apiName, registration);
    }
}
