/*
 * Reads and writes the new-chat defaults straight in the app settings: each setter stores its
 * value at once and emits `changed`, with limit texts clamped to the selected model's limits on
 * the way in. `load` must run before the model switches read or write anything, since both return
 * false or early until then.
 */
#include "ui/settings/GeneralChatSettingsViewModel.h"

#include "ui/settings/LimitText.h"

#include <algorithm>

GeneralChatSettingsViewModel::GeneralChatSettingsViewModel(AppSettings &settings, QObject *parent)
    : ModelLimitsViewModel(parent)
    , m_settings(settings) {}

AIService::ProviderKeys GeneralChatSettingsViewModel::keys() const {
    return AIService::ProviderKeys::from(m_settings);
}

void GeneralChatSettingsViewModel::load() {
    AppSettings::ChatConfig &config = m_settings.chatConfig();
    // Set first so the switches read the stored disabled list from here on.
    m_loaded = true;
    setSelectedModel(config.model());
    const qint64 context = config.contextWindow();
    const qint64 output = config.maxOutput();
    // A stored limit below 1 leaves the field's text as it was instead of writing a number.
    if (context >= 1)
        setContextWindow(QString::number(context));
    if (output >= 1)
        setMaxOutput(QString::number(output));
    emit changed();
}

bool GeneralChatSettingsViewModel::hasAvailableModels() const {
    // Ignores the disabled list, unlike `pickerModels`.
    return !AIService::availableChatModels(keys()).isEmpty();
}

QList<AIService::ChatModel> GeneralChatSettingsViewModel::pickerModels() const {
    return AIService::availableChatModels(keys(), std::nullopt,
                                          m_settings.chatConfig().disabledModels());
}

QList<AIService::ChatModel> GeneralChatSettingsViewModel::allModels() const {
    return AIService::allChatModels();
}

void GeneralChatSettingsViewModel::setSelectedModel(const QString &model) {
    if (model == m_selectedModel)
        return;
    m_selectedModel = model;
    // The stored limits stay as they are; only the prompts follow the new model.
    m_settings.chatConfig().setModel(model);
    emit changed();
}

void GeneralChatSettingsViewModel::setContextWindow(const QString &text) {
    if (text == m_contextWindow)
        return;
    m_contextWindow = text;
    const qint64 limit = AIService::chatModel(m_selectedModel).contextWindow;
    // Stores the smaller of the typed value and the model's limit: text worth 10000 under a limit
    // of 8192 stores 8192, while the text stays as typed.
    m_settings.chatConfig().setContextWindow(std::min(LimitText::toValue(text), limit));
    emit changed();
}

void GeneralChatSettingsViewModel::setMaxOutput(const QString &text) {
    if (text == m_maxOutput)
        return;
    m_maxOutput = text;
    const qint64 limit = AIService::chatModel(m_selectedModel).maxOutput;
    m_settings.chatConfig().setMaxOutput(std::min(LimitText::toValue(text), limit));
    emit changed();
}

qint64 GeneralChatSettingsViewModel::appliedContextWindow() const {
    // The stored value, which may be lower than the text after clamping.
    return m_settings.chatConfig().contextWindow();
}

qint64 GeneralChatSettingsViewModel::appliedMaxOutput() const {
    return m_settings.chatConfig().maxOutput();
}

QString GeneralChatSettingsViewModel::contextWindowPrompt() const {
    return LimitText::prompt(AIService::chatModel(m_selectedModel).contextWindow);
}

QString GeneralChatSettingsViewModel::maxOutputPrompt() const {
    return LimitText::prompt(AIService::chatModel(m_selectedModel).maxOutput);
}

bool GeneralChatSettingsViewModel::isModelEnabled(const QString &model) const {
    return m_loaded && !m_settings.chatConfig().disabledModels().contains(model);
}

void GeneralChatSettingsViewModel::setModelEnabled(const QString &model, bool enabled) {
    if (!m_loaded)
        return;
    QStringList disabled = m_settings.chatConfig().disabledModels();
    if (enabled) {
        // Removes every copy of the id; enabling one not in the list still writes the list and
        // emits `changed`.
        disabled.removeAll(model);
    } else {
        // No duplicate entries: disabling an already disabled model changes nothing.
        if (disabled.contains(model))
            return;
        disabled.append(model);
    }
    m_settings.chatConfig().setDisabledModels(disabled);
    emit changed();
}
