#pragma once

#include "core/service/AIServiceCatalogue.h"
#include "core/settings/AppSettings.h"
#include "ui/settings/ModelLimitsViewModel.h"

// The new-chat defaults pane without its widgets: the default model and its two limits, and the
// user's list of switched-off models. Typed limits are lowered to the selected model's limits.
class GeneralChatSettingsViewModel final : public ModelLimitsViewModel {
    Q_OBJECT
public:
    using ChatModel = AIService::ChatModel;

    static inline const QString noModelsText =
        QStringLiteral("No available models.\nAdd at least one API Key.");

    explicit GeneralChatSettingsViewModel(AppSettings &settings, QObject *parent = nullptr);

    // Copies the group's values into the view state; a stored limit above the model's is lowered.
    void load();
    bool isLoaded() const { return m_loaded; }

    bool hasAvailableModels() const;
    // Available models less the switched-off ones, in catalogue order.
    QList<ChatModel> pickerModels() const;
    QList<ChatModel> allModels() const;

    const QString &selectedModel() const { return m_selectedModel; }
    void setSelectedModel(const QString &model);
    void setContextWindow(const QString &text);
    void setMaxOutput(const QString &text);
    QString contextWindowPrompt() const;
    QString maxOutputPrompt() const;

    // False until loaded.
    bool isModelEnabled(const QString &model) const;
    void setModelEnabled(const QString &model, bool enabled);

private:
    qint64 appliedContextWindow() const override;
    qint64 appliedMaxOutput() const override;
    AIService::ProviderKeys keys() const;

    AppSettings &m_settings;
    bool m_loaded = false;
    QString m_selectedModel;
};
