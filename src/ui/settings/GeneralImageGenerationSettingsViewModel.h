#pragma once

#include "core/service/AIServiceCatalogue.h"
#include "core/settings/AppSettings.h"

#include <QMap>
#include <QObject>

// The image-generation defaults pane without its widgets: on, model and the model's options.
// A model change keeps every option still valid for the new model and sets the others to the
// model's first value (or the empty text for an option the model lacks).
class GeneralImageGenerationSettingsViewModel final : public QObject {
    Q_OBJECT
public:
    using ImageModel = AIService::ImageModel;
    using Option = AIService::ImageModelOption;

    static inline const QString noModelsText =
        QStringLiteral("No models available.\nAdd OpenAI API key.");

    explicit GeneralImageGenerationSettingsViewModel(AppSettings &settings,
                                                     QObject *parent = nullptr);

    // Prints the available image models, then loads the group's values.
    void load();

    QList<ImageModel> availableModels() const;
    // The model for the selection, else the first available one.
    std::optional<ImageModel> currentModel() const;

    bool enabled() const { return m_enabled; }
    void setEnabled(bool value);
    const QString &selectedModel() const { return m_selectedModel; }
    void setSelectedModel(const QString &model);
    // The empty text when the option has no entry.
    QString selectedOption(Option option) const { return m_selectedOptions.value(option); }
    void setSelectedOption(Option option, const QString &value);

signals:
    void changed();

private:
    void storeOptions();

    AppSettings &m_settings;
    bool m_enabled = false;
    QString m_selectedModel;
    QMap<Option, QString> m_selectedOptions;
};
