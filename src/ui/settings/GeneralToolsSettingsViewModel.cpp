/*
 * Maps the stored tool defaults to and from the text the pane's fields show, writing each change
 * straight into the tools config of AppSettings and emitting changed. load() copies the stored
 * values in through the same setters, so they clamp and store exactly as typed input does. The
 * selected model's catalogue entry caps the context window and maximum output before storing,
 * while the knowledge limit is stored as parsed. Tool switches are kept as a list of disabled ids,
 * so any tool not in the list counts as on.
 */
#include "ui/settings/GeneralToolsSettingsViewModel.h"

#include "tools/GPTTools.h"
#include "ui/settings/LimitText.h"

#include <algorithm>

GeneralToolsSettingsViewModel::GeneralToolsSettingsViewModel(AppSettings &settings, GPTTools *tools,
                                                             QObject *parent)
    : ModelLimitsViewModel(parent)
    , m_settings(settings)
    , m_tools(tools) {}

AIService::ProviderKeys GeneralToolsSettingsViewModel::keys() const {
    return AIService::ProviderKeys::from(m_settings);
}

// Linear scan of the full catalogue that returns the first exact match; an unknown or empty id
// gives an empty optional.
std::optional<AIService::ChatModel> GeneralToolsSettingsViewModel::entry(const QString &model) {
    for (const ChatModel &candidate : AIService::allChatModels())
        if (candidate.model == model)
            return candidate;
    return std::nullopt;
}

void GeneralToolsSettingsViewModel::load() {
    AppSettings::ToolsConfig &config = m_settings.toolsConfig();
    // The load runs the reactions of what it changes, so a stored tool-model limit above the
    // model's own is lowered each time the pane appears.
    m_loaded = true;
    setEnabled(config.enabled());
    // The model is set before the limits so that their clamp uses the stored model's entry.
    setSelectedModel(config.model());
    // A stored 0 or below leaves the field text as it was (empty at first), which the field shows
    // as no limit.
    if (config.contextWindow() >= 1)
        setContextWindow(QString::number(config.contextWindow()));
    if (config.maxOutput() >= 1)
        setMaxOutput(QString::number(config.maxOutput()));
    if (config.knowledgeWindow() >= 1)
        setKnowledgeWindow(QString::number(config.knowledgeWindow()));
    // An absent path loads as the empty text.
    setShellPath(config.shellPath().value_or(QString()));
    // Emitted even when no setter changed anything, so the view redraws after every load.
    emit changed();
}

bool GeneralToolsSettingsViewModel::hasToolModels() const {
    return !pickerModels().isEmpty();
}

QList<AIService::ChatModel> GeneralToolsSettingsViewModel::pickerModels() const {
    QList<ChatModel> models;
    // Keeps the catalogue's order and drops models without tool support.
    for (const ChatModel &model : AIService::availableChatModels(keys()))
        if (model.toolSupport)
            models.append(model);
    return models;
}

QList<GeneralToolsSettingsViewModel::ToolRow> GeneralToolsSettingsViewModel::toolRows() const {
    QList<ToolRow> rows;
    // With no GPTTools, the pane lists no tool rows.
    if (!m_tools)
        return rows;
    const QMap<QString, QString> &descriptions = m_tools->description();
    for (const auto &registration : m_tools->registeredFunctions())
        rows.append(
            {registration.id, registration.label, descriptions.value(registration.id, QString())});
    return rows;
}

void GeneralToolsSettingsViewModel::setEnabled(bool value) {
    // Until the first load an equal value is still stored and emitted.
    if (value == m_enabled && m_loaded)
        return;
    m_enabled = value;
    m_settings.toolsConfig().setEnabled(value);
    emit changed();
}

void GeneralToolsSettingsViewModel::setSelectedModel(const QString &model) {
    if (model == m_selectedModel)
        return;
    m_selectedModel = model;
    m_settings.toolsConfig().setModel(model);
    emit changed();
}

void GeneralToolsSettingsViewModel::setContextWindow(const QString &text) {
    if (text == m_contextWindow)
        return;
    m_contextWindow = text;
    qint64 value = LimitText::toValue(text);
    // For example, typing "200000" with a model whose entry allows 128000 stores 128000, while the
    // field keeps "200000" until showAppliedLimits runs; unparsable text stores 0.
    if (const auto model = entry(m_selectedModel))
        value = std::min(value, model->contextWindow);
    m_settings.toolsConfig().setContextWindow(value);
    emit changed();
}

void GeneralToolsSettingsViewModel::setMaxOutput(const QString &text) {
    if (text == m_maxOutput)
        return;
    m_maxOutput = text;
    qint64 value = LimitText::toValue(text);
    if (const auto model = entry(m_selectedModel))
        value = std::min(value, model->maxOutput);
    m_settings.toolsConfig().setMaxOutput(value);
    emit changed();
}

void GeneralToolsSettingsViewModel::setKnowledgeWindow(const QString &text) {
    if (text == m_knowledgeWindow)
        return;
    m_knowledgeWindow = text;
    // Not capped by any model's entry.
    m_settings.toolsConfig().setKnowledgeWindow(LimitText::toValue(text));
    emit changed();
}

void GeneralToolsSettingsViewModel::setShellPath(const QString &text) {
    if (text == m_shellPath && m_loaded)
        return;
    m_shellPath = text;
    // An emptied field stores the empty text, not an absent value.
    if (!text.isEmpty() || m_settings.toolsConfig().shellPath())
        m_settings.toolsConfig().setShellPath(text);
    emit changed();
}

// Reads back the stored value, already capped, for showAppliedLimits.
qint64 GeneralToolsSettingsViewModel::appliedContextWindow() const {
    return m_settings.toolsConfig().contextWindow();
}

qint64 GeneralToolsSettingsViewModel::appliedMaxOutput() const {
    return m_settings.toolsConfig().maxOutput();
}

QString GeneralToolsSettingsViewModel::contextWindowPrompt() const {
    const auto model = entry(m_selectedModel);
    // A model missing from the catalogue gives "Unlimited (0)".
    return LimitText::prompt(model ? model->contextWindow : 0);
}

QString GeneralToolsSettingsViewModel::maxOutputPrompt() const {
    const auto model = entry(m_selectedModel);
    return LimitText::prompt(model ? model->maxOutput : 0);
}

QString GeneralToolsSettingsViewModel::knowledgeWindowPrompt() const {
    const auto model = entry(m_settings.chatConfig().model());
    return LimitText::prompt(model ? model->contextWindow : 0);
}

bool GeneralToolsSettingsViewModel::isToolEnabled(const QString &id) const {
    return !m_settings.toolsConfig().disabledTools().contains(id);
}

void GeneralToolsSettingsViewModel::setToolEnabled(const QString &id, bool enabled) {
    // Edits a copy of the list and then writes the whole list back.
    QStringList disabled = m_settings.toolsConfig().disabledTools();
    if (enabled) {
        // removeAll drops every copy of the id; enabling a tool that is already on still stores
        // the list and emits changed.
        disabled.removeAll(id);
    } else {
        // Disabling a tool that is already off returns without emitting.
        if (disabled.contains(id))
            return;
        disabled.append(id);
    }
    m_settings.toolsConfig().setDisabledTools(disabled);
    emit changed();
}
