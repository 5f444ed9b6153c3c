#pragma once

#include "core/service/AIServiceTool.h"
#include "tools/GPTToolFunction.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// A registry of the tools a model may call, keyed by the function name models use (the API name).
// The application keeps two, made and filled once by GPTToolsManger and only read afterwards:
// the shared one holds the tools offered to chats, the all-tools one those plus the tools only
// helper chats use, and runs every call.
class GPTTools final {
public:
    struct FunctionRegistration {
        QString id; // what the settings store, e.g. in the disabled-tools list
        const GPTToolFunction::Type *type = nullptr;
        QString description; // model-facing
        QString label;       // shown on a tool call
    };

    // Ends the process with "Cannot register Tool with existing ID!" when the id is taken here.
    void registerFunction(const QString &apiName, const FunctionRegistration &registration);

    // In registration order; taken on first use and kept.
    const QList<FunctionRegistration> &registeredFunctions();
    // Registration id -> short description for the settings screens; built on first use.
    const QMap<QString, QString> &description();

    // The definitions to offer a model. An excluded class is left out with the line "Exclude
    // <class name>"; with an only-list, just its classes are kept (an empty one keeps none).
    QList<AIService::Tool> toolDefinitions(
        const QList<const GPTToolFunction::Type *> &exclude,
        const std::optional<QList<const GPTToolFunction::Type *>> &only = std::nullopt) const;

    // Runs one call on a fresh instance. Never fails: an unknown name gives the empty result, a
    // thrown error its text as content.
    QCoro::Task<GPTToolFunction::Result> callFunction(QString name, QString arguments,
                                                      ToolContext context) const;

    // The label of the registration; "Unavailable function" for an unknown name.
    QString functionLabel(const QString &name) const;

    std::optional<FunctionRegistration> registration(const QString &apiName) const;

private:
    QList<QString> m_order; // API names in registration order
    QHash<QString, FunctionRegistration> m_map;
    std::optional<QList<FunctionRegistration>> m_registeredFunctions;
    std::optional<QMap<QString, QString>> m_description;
};
