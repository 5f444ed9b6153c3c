/*
 * Fills the two registries from one fixed table. Every row goes to the all-tools registry, and
 * rows marked shared also go to the shared one, with the identical registration record. The two
 * registries therefore agree on ids, descriptions, labels and type pointers. Since
 * registerFunction ends the process on a repeated id, the table's ids must be distinct.
 */
#include "tools/GPTToolsManger.h"

#include "tools/AddToContext.h"
#include "tools/CreateFile.h"
#include "tools/ExtractURLContent.h"
#include "tools/GPTTools.h"
#include "tools/GenerateImageAssistant.h"
#include "tools/ListFiles.h"
#include "tools/PageTextTools.h"
#include "tools/ReadFileV2.h"
#include "tools/RunTerminalCommand.h"
#include "tools/SearchDocumentsFunction.h"
#include "tools/WebSearchTools.h"
#include "tools/WorkingDirectoryTools.h"

namespace {

// One table entry. `type` refers to the static record made by type<T>(). The address of that
// record identifies the class in toolDefinitions' exclude and only lists.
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
    // Rows are registered in this order, which becomes the order of the definitions offered to a
    // model. The two rows marked false have numeric ids and empty labels, and they reach only the
    // all-tools registry.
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
        {"search_web", "searchWeb", "Search Web",
         GPTToolFunction::type<GPTToolFunction::SearchWebAssistant>(),
         "Executes a web search by forwarding and optimizing query to another GPT model, which "
         "returns the results. Ideal for gathering information or performing research directly "
         "via the Search API",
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
        {"extract_web_content", "extractWebContent", "Extract Web Content",
         GPTToolFunction::type<GPTToolFunction::ExtractURLContent>(),
         "Extract content from a web page, utilizing vector search to extract only the content "
         "relevant to the users request.",
         true},
        {"extract_web_content_assistant", "13", "",
         GPTToolFunction::type<GPTToolFunction::ScrapeURLv2>(),
         "Extracts the text content from an URL.", false},
        {"read_file", "readFile", "Read File", GPTToolFunction::type<GPTToolFunction::ReadFileV2>(),
         "Reads file from the generated(created) files, context knowledge files or the active "
         "directory",
         true},
        {"create_file", "createFile", "Create File",
         GPTToolFunction::type<GPTToolFunction::CreateFile>(),
         "Create text based file like csv, souce code files and every other type of file that "
         "represents a text. If the active directory is set the file is also written to the disk "
         "drive. Returns the name of the file.",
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
        {"run_terminal_command", "runCommand", "Run command",
         GPTToolFunction::type<GPTToolFunction::RunTerminalCommand>(),
         "Executes Bash commands in the Linux terminal, supporting single or consecutive commands "
         "specific to Linux",
         true},
        {"search_web_assistant", "14", "", GPTToolFunction::type<GPTToolFunction::SearchBraveWeb>(),
         "Searches the web with the given query and returns the results", false},
    };
    // Of the 13 rows, 11 are shared, so the all-tools registry ends with 13 registrations and the
    // shared one with 11, in the same relative order.
    for (const Row &row : rows) {
        // &row.type is the address of the static Type record, not of the local row, so it stays
        // valid after this array goes out of scope. The strings are taken as UTF-8 because one
        // description holds the non-ASCII "·".
        const GPTTools::FunctionRegistration registration{QString::fromUtf8(row.id), &row.type,
                                                          QString::fromUtf8(row.description),
                                                          QString::fromUtf8(row.label)};
        const QString apiName = QString::fromUtf8(row.apiName);
        m_allTools->registerFunction(apiName, registration);
        if (row.shared)
            m_shared->registerFunction(apiName, registration);
    }
}
