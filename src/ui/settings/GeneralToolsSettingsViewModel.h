#pragma once

#include "core/service/AIServiceCatalogue.h"
#include "core/settings/AppSettings.h"
#include "ui/settings/ModelLimitsViewModel.h"

class GPTTools;

// The new-chat tool defaults pane without its widgets. The tool model's limits are lowered to that
// model's catalogue limits; the knowledge limit is stored as typed.
class GeneralToolsSettingsViewModel final : public ModelLimitsViewModel {
    Q_OBJECT
public:
    using ChatModel = AIService::ChatModel;

    static inline const QString noModelsText =
        QStringLiteral("No tool supporting models available.\nAdd API Key");

    struct ToolRow {
        QString id;
        QString label;
        QString footnote;
    };

    // `tools` lists the tool rows; none lists no rows.
    GeneralToolsSettingsViewModel(AppSettings &settings, GPTTools *tools,
                                  QObject *parent = nullptr);

    void load();

    bool hasToolModels() const;
    // Available models that can use tools, switched-off ones included.
    QList<ChatModel> pickerModels() const;
    QList<ToolRow> toolRows() const;

    bool enabled() const { return m_enabled; }
    void setEnabled(bool value);
    const QString &selectedModel() const { return m_selectedModel; }
    void setSelectedModel(const QString &model);
    void setContextWindow(const QString &text);
    void setMaxOutput(const QString &text);
    const QString &knowledgeWindow() const { return m_knowledgeWindow; }
    void setKnowledgeWindow(const QString &text);
    const QString &shellPath() const { return m_shellPath; }
    void setShellPath(const QString &text);

    QString contextWindowPrompt() const;
    QString maxOutputPrompt() const;
    // Follows the new-chat default chat model, not the tool model.
    QString knowledgeWindowPrompt() const;

    bool isToolEnabled(const QString &id) const;
    void setToolEnabled(const QString &id, bool enabled);

private:
    qint64 appliedContextWindow() const override;
    qint64 appliedMaxOutput() const override;
    AIService::ProviderKeys keys() const;
    // The catalogue entry of exactly this id, no stand-in.
    static std::optional<ChatModel> entry(const QString &model);

    AppSettings &m_settings;
    GPTTools *m_tools;
    bool m_loaded = false;
    bool m_enabled = false;
    QString m_selectedModel;
    QString m_knowledgeWindow;
    QString m_shellPath;
};
