#include "tools/GPTToolsManger.h"

#include "tools/AddToContext.h"
#include "tools/GPTTools.h"
#include "tools/GenerateImageAssistant.h"
#include "tools/ListFiles.h"
#include "tools/SearchDocumentsFunction.h"
#include "tools/WorkingDirectoryTools.h"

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

GPTToolsManger::GPTToolsManger()
    : m_shared(std::make_shared<GPTTools>())
    , m_allTools(std::make_shared<GPTTools>()) {
    const Row rows[] = {
        {"search_documents", "searchDocuments", "Search in Files",
         GPTToolFunction::type<GPTToolFunction::SearchDocumentsFunction>(),
         "Searches the context knowledge files that the user has provided for relevant "
         "information. Use this function to retreave information that is possible uknown.",
         true},
        {"list_files", "listFiles", "List Files",
         GPTToolFunction::type<GPTToolFunction::ListFiles>(),
         "Use this function to retrieve all generated files and all context knowledge files. The "
         "files are not accesibale via links.",
         true},
        {"generate_image", "generateImage", "Generate Image",
         GPTToolFunction::type<GPTToolFunction::GenerateImageAssistant>(),
         "Generate images using DALL·E based on prompt, refine the prompt if needed before sending "
         "it. Use this only for generating images from prompts",
         true},
        {"add_to_context", "memorize", "Memorize",
         GPTToolFunction::type<GPTToolFunction::AddToContext>(),
         "When the user says that you need to remember something use this function to save "
         "critical instructions or information to the session's context for future recall.",
         true},
        {"set_active_directory", "setActiveDirectory", "Set active directory",
         GPTToolFunction::type<GPTToolFunction::SetWorkingDirectory>(),
         "Changes the current root active directory, affecting where files are created, read, or "
         "modified",
         true},
        {"get_active_directory", "getActiveDirectory", "Get active directory",
         GPTToolFunction::type<GPTToolFunction::GetWorkingDirectory>(),
         "Returns the current root active directory, where files are created, read or modified",
         true},
    };
    for (const Row &row : rows) {
        const GPTTools::FunctionRegistration registration{QString::fromUtf8(row.id), &row.type,
                                                          QString::fromUtf8(row.description),
                                                          QString::fromUtf8(row.label)};
        const QString apiName = QString::fromUtf8(row.apiName);
        m_allTools->registerFunction(apiName, registration);
        if (row.shared)
            m_shared->registerFunction(apiName, registration);
    }
}
