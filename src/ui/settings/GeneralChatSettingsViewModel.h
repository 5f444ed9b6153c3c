#pragma once

#include "core/service/AIServiceCatalogue.h"
#include "core/settings/AppSettings.h"

#include <QObject>

// The new-chat defaults pane without its widgets: the default model and its two limits, and the
// user's list of switched-off models. Typed limits are lowered to the selected model's limits.
class GeneralChatSettingsViewModel final : public QObject {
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
    const QString &contextWindow() const { return m_contextWindow; }
    void setContextWindow(const QString &text);
    const QString &maxOutput() const { return m_maxOutput; }
    void setMaxOutput(const QString &text);
    QString contextWindowPrompt() const;
    QString maxOutputPrompt() const;
    // While a limit is typed it reads as typed; once editing ends, each reads as the limit
    // applied, which the selected model's own may have lowered.
    void showAppliedLimits();

    // False until loaded.
    bool isModelEnabled(const QString &model) const;
    void setModelEnabled(const QString &model, bool enabled);

signals:
    void changed();

private:
    AIService::ProviderKeys keys() const;

    AppSettings &m_settings;
    bool m_loaded = false;
    QString m_selectedModel;
    QString m_contextWindow;
    QString m_maxOutput;
};
