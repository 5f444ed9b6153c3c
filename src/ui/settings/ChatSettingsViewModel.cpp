/*
 * Holds one chat's configuration as editable values plus a working copy. `load` copies a
 * configuration in with `m_loaded` false, so the setters it calls change only the values and emit
 * `changed`, while the copy is the loaded configuration itself. Once loaded, every setter goes
 * through `assign`, which stores the value, rebuilds the whole copy in `apply` and emits
 * `changed`. `updated` turns true on the first edit after a load and stays so until `setUpdated`
 * clears it.
 */
#include "ui/settings/ChatSettingsViewModel.h"

#include "ui/settings/LimitText.h"

ChatSettingsViewModel::ChatSettingsViewModel(QObject *parent)
    : QObject(parent) {}

template<typename T> void ChatSettingsViewModel::assign(T &member, const T &value) {
    // No comparison: writing the value a field already holds rebuilds the copy too.
    member = value;
    // Rebuilds the copy from every value, not only this one, so after an edit the copy matches all
    // the fields.
    apply();
    emit changed();
}

void ChatSettingsViewModel::load(ChatConfig c) {
    // Cleared first so the setters below stop at `apply`'s guard: neither the copy nor `updated`
    // changes while the values are filled in one by one, and each setter emits `changed` with
    // `loaded()` false.
    m_loaded = false;
    m_config = c;
    setChatSelectedModel(c.chat.model);
    setChatContextWindow(LimitText::fromValue(c.chat.contextWindow));
    setChatMaxOutput(LimitText::fromValue(c.chat.maxOutput));
    setChatTemperature(c.chat.temperature);
    setChatPresencePenalty(c.chat.presencePenalty);
    setToolsEnabled(c.tools.enabled);
    setToolsSelectedSubModel(c.tools.model);
    setToolsMaxOutput(LimitText::fromValue(c.tools.maxOutput));
    setToolsKnowledgeWindow(LimitText::fromValue(c.tools.knowledgeWindow));
    setToolsActiveDir(c.tools.activeDirectory);
    // An absent shell path is shown as empty text; after the first edit `apply` writes that text
    // back, so the copy then holds a present, possibly empty, path.
    setToolsShellPath(c.tools.shellPath.value_or(QString()));
    setToolsTemperature(c.tools.temperature);
    setToolsPresencePenalty(c.tools.presencePenalty);
    setToolsDisabledTools(c.tools.disabledTools);
    setVisionPreserveInContext(c.vision.preserveInContext);
    setImageEnabled(c.imageGeneration.enabled);
    setImageSelectedModel(c.imageGeneration.model);
    setImageSelectedOptions(c.imageGeneration.options);
    // One more `changed` after the last value, now with `loaded()` true, for listeners that wait
    // for the whole configuration.
    m_loaded = true;
    emit changed();
}

void ChatSettingsViewModel::apply() {
    // Also guards the dereference below: `load` sets `m_config` before it turns `m_loaded` true.
    if (!m_loaded)
        return;
    ChatConfig &c = *m_config;
    c.chat.model = m_chatSelectedModel;
    // Limits are edited as text; each apply turns the text back into a value through `LimitText`.
    c.chat.contextWindow = LimitText::toValue(m_chatContextWindow);
    c.chat.maxOutput = LimitText::toValue(m_chatMaxOutput);
    c.chat.temperature = m_chatTemperature;
    c.chat.presencePenalty = m_chatPresencePenalty;
    c.tools.enabled = m_toolsEnabled;
    c.tools.model = m_toolsSelectedSubModel;
    c.tools.maxOutput = LimitText::toValue(m_toolsMaxOutput);
    c.tools.knowledgeWindow = LimitText::toValue(m_toolsKnowledgeWindow);
    c.tools.activeDirectory = m_toolsActiveDir;
    c.tools.shellPath = m_toolsShellPath;
    c.tools.temperature = m_toolsTemperature;
    c.tools.presencePenalty = m_toolsPresencePenalty;
    c.tools.disabledTools = m_toolsDisabledTools;
    c.vision.preserveInContext = m_visionPreserveInContext;
    c.imageGeneration.enabled = m_imageEnabled;
    c.imageGeneration.model = m_imageSelectedModel;
    c.imageGeneration.options = m_imageSelectedOptions;
    m_updated = true;
}

void ChatSettingsViewModel::setUpdated(bool value) {
    m_updated = value;
    emit changed();
}

// Each setter hands its field to `assign` with no check for an unchanged value, so setting the
// same value still emits `changed` and, after load, marks the copy updated.
void ChatSettingsViewModel::setChatSelectedModel(const QString &value) {
    assign(m_chatSelectedModel, value);
}
void ChatSettingsViewModel::setChatContextWindow(const QString &value) {
    assign(m_chatContextWindow, value);
}
void ChatSettingsViewModel::setChatMaxOutput(const QString &value) {
    assign(m_chatMaxOutput, value);
}
void ChatSettingsViewModel::setChatTemperature(std::optional<float> value) {
    assign(m_chatTemperature, value);
}
void ChatSettingsViewModel::setChatPresencePenalty(std::optional<float> value) {
    assign(m_chatPresencePenalty, value);
}
void ChatSettingsViewModel::setToolsEnabled(bool value) {
    assign(m_toolsEnabled, value);
}
void ChatSettingsViewModel::setToolsSelectedSubModel(const QString &value) {
    assign(m_toolsSelectedSubModel, value);
}
void ChatSettingsViewModel::setToolsMaxOutput(const QString &value) {
    assign(m_toolsMaxOutput, value);
}
void ChatSettingsViewModel::setToolsKnowledgeWindow(const QString &value) {
    assign(m_toolsKnowledgeWindow, value);
}
void ChatSettingsViewModel::setToolsActiveDir(const std::optional<QString> &value) {
    assign(m_toolsActiveDir, value);
}
void ChatSettingsViewModel::setToolsShellPath(const QString &value) {
    assign(m_toolsShellPath, value);
}
void ChatSettingsViewModel::setToolsTemperature(std::optional<float> value) {
    assign(m_toolsTemperature, value);
}
void ChatSettingsViewModel::setToolsPresencePenalty(std::optional<float> value) {
    assign(m_toolsPresencePenalty, value);
}
void ChatSettingsViewModel::setToolsDisabledTools(const QStringList &value) {
    assign(m_toolsDisabledTools, value);
}
void ChatSettingsViewModel::setVisionPreserveInContext(bool value) {
    assign(m_visionPreserveInContext, value);
}
void ChatSettingsViewModel::setImageEnabled(bool value) {
    assign(m_imageEnabled, value);
}
void ChatSettingsViewModel::setImageSelectedModel(const QString &value) {
    assign(m_imageSelectedModel, value);
}
void ChatSettingsViewModel::setImageSelectedOptions(const ImageOptions &value) {
    assign(m_imageSelectedOptions, value);
}
