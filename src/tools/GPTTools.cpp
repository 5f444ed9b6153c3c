/*
 * Implements the tool registry. Registrations live in a hash keyed by API name, and m_order keeps
 * those names in the order they were first registered, so every reader that walks m_order sees
 * that order. The registration list and the description map are built on first call and cached;
 * registering afterwards does not refresh them. callFunction makes a fresh tool through the type's
 * factory and turns any thrown std::exception into a result whose content is the error text.
 */
#include "tools/GPTTools.h"

#include "core/util/AppError.h"
#include "tools/ToolConsole.h"

#include <QtGlobal>

// Every existing registration is compared before inserting, so no two API names may share an id.
// Re-registering the same API name with a new id replaces the entry but keeps its place in
// m_order.
void GPTTools::registerFunction(const QString &apiName, const FunctionRegistration &registration) {
    for (const FunctionRegistration &existing : std::as_const(m_map))
        if (existing.id == registration.id)
            qFatal("Cannot register Tool with existing ID!");
    // Only a new API name is appended, so m_order never holds a name twice, even when an entry is
    // replaced.
    if (!m_map.contains(apiName))
        m_order.append(apiName);
    m_map.insert(apiName, registration);
}

const QList<GPTTools::FunctionRegistration> &GPTTools::registeredFunctions() {
    // Built once from m_order. value() always finds each name, since every name in m_order was
    // inserted into m_map.
    if (!m_registeredFunctions) {
        QList<FunctionRegistration> list;
        for (const QString &name : std::as_const(m_order))
            list.append(m_map.value(name));
        m_registeredFunctions = list;
    }
    return *m_registeredFunctions;
}

// Keyed by registration id, not by API name. The texts are fixed here and are not read from the
// registrations.
const QMap<QString, QString> &GPTTools::description() {
    if (!m_description) {
        QMap<QString, QString> texts{
            {QStringLiteral("createFile"),
             QStringLiteral("Creates a text based file. If the active directory is set it will "
                            "also create the file in it")},
            {QStringLiteral("readFile"),
             QStringLiteral("Reads an entire file from the generated fragments, knowledge files or "
                            "the active directory if set.")},
        };
        const QMap<QString, QString> others{
            {QStringLiteral("searchDocuments"),
             QStringLiteral("Searches through the knowledge files for relevant information.")},
            {QStringLiteral("listFiles"),
             QStringLiteral("Lists all files in the generated fragments or knowledge files.")},
            {QStringLiteral("searchWeb"),
             QStringLiteral("Performs a web search. (Spawns assistant)")},
            {QStringLiteral("generateImage"),
             QStringLiteral("Generates an image using the selected image model.")},
            {QStringLiteral("memorize"),
             QStringLiteral("Memorizes a piece of information making it always available in the "
                            "context.")},
            {QStringLiteral("readPDF"), QStringLiteral("Reads the content of a PDF file.")},
            {QStringLiteral("setActiveDirectory"),
             QStringLiteral("Sets the active directory, where the chat can manipulate files.")},
            {QStringLiteral("getActiveDirectory"),
             QStringLiteral("Retrieves the active directory if set.")},
            {QStringLiteral("runCommand"), QStringLiteral("Executes bash command.")},
            {QStringLiteral("extractWebContent"),
             QStringLiteral("Tries to extract the text content of a web page. (Spawns assistant)")},
        };
        // The two maps share no key, so the merge only joins them. A shared key would take the
        // text from `others`.
        texts.insert(others);
        m_description = texts;
    }
    return *m_description;
}

namespace {

// Always an "object". The schema's properties are copied field by field, and the required list
// comes from the schema. properties() is called afresh on each use, so the schema is derived again
// for every definition.
AIService::ToolFunctionParameters parametersOf(const GPTToolFunction::Type &type) {
    const GPTToolFunction::ParametersSchema schema(type.properties());
    AIService::ToolFunctionParameters parameters;
    parameters.type = QStringLiteral("object");
    QMap<QString, AIService::ToolFunctionProperty> properties;
    for (auto it = schema.properties.cbegin(); it != schema.properties.cend(); ++it)
        properties.insert(it.key(), AIService::ToolFunctionProperty{it->type, it->description,
                                                                    it->choices, it->itemsType});
    parameters.properties = properties;
    parameters.required = schema.required;
    return parameters;
}

} // namespace

QList<AIService::Tool>
GPTTools::toolDefinitions(const QList<const GPTToolFunction::Type *> &exclude,
                          const std::optional<QList<const GPTToolFunction::Type *>> &only) const {
    QList<AIService::Tool> tools;
    // Walks m_order so definitions keep registration order. exclude is tested before only, so a
    // type in both lists is left out and still printed as excluded.
    for (const QString &name : m_order) {
        const FunctionRegistration &registration = m_map[name];
        if (exclude.contains(registration.type)) {
            ToolConsole::printLine(QStringLiteral("Exclude ") + registration.type->name);
            continue;
        }
        // A null only-list keeps all types. An empty one keeps none, since contains() is false for
        // every type.
        if (only && !only->contains(registration.type))
            continue;
        tools.append(AIService::Tool{QStringLiteral("function"),
                                     AIService::ToolFunction{name, registration.description,
                                                             parametersOf(*registration.type)}});
    }
    return tools;
}

QCoro::Task<GPTToolFunction::Result> GPTTools::callFunction(QString name, QString arguments,
                                                            ToolContext context) const {
    const auto found = m_map.constFind(name);
    // An unknown name yields a default Result: empty content, no output and submitToGPT true.
    if (found == m_map.cend())
        co_return GPTToolFunction::Result{};
    // A new instance for every call, so nothing from one call reaches the next. It is destroyed
    // when this coroutine finishes.
    const std::unique_ptr<GPTToolFunction> tool = found->type->make();
    QString failure;
    try {
        GPTToolFunction::Result result =
            co_await tool->execute(std::move(arguments), std::move(context));
        co_return result;
    } catch (const std::exception &error) {
        failure = localizedDescription(error);
    }
    ToolConsole::printLine(failure);
    // The error text becomes the content. The other fields keep their defaults, so submitToGPT
    // stays true and the model reads the error.
    co_return GPTToolFunction::Result{failure};
}

QString GPTTools::functionLabel(const QString &name) const {
    const auto found = m_map.constFind(name);
    // The label may be empty: rows registered with an empty label return "" here, not the fallback
    // text.
    return found == m_map.cend() ? QStringLiteral("Unavailable function") : found->label;
}

std::optional<GPTTools::FunctionRegistration> GPTTools::registration(const QString &apiName) const {
    const auto found = m_map.constFind(apiName);
    if (found == m_map.cend())
        return std::nullopt;
    return *found;
}
