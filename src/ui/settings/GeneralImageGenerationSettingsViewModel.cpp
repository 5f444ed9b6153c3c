/*
 * Holds the image-generation view state, made up of on, the model name and one chosen value per
 * option, and writes each change straight into the settings' image-generation group. Each change
 * also emits changed so the view can refresh. The available models and the current model are
 * looked up afresh on every call from the provider keys in the settings, so they follow key
 * changes without keeping stored copies. The state stays at its defaults until load reads the
 * group, and load sets the options before the model so the model check sees the stored values.
 */
#include "ui/settings/GeneralImageGenerationSettingsViewModel.h"

#include <QTextStream>

#include <algorithm>
#include <cstdio>

GeneralImageGenerationSettingsViewModel::GeneralImageGenerationSettingsViewModel(
    AppSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings) {}

QList<AIService::ImageModel> GeneralImageGenerationSettingsViewModel::availableModels() const {
    return AIService::availableImageModels(AIService::ProviderKeys::from(m_settings));
}

std::optional<AIService::ImageModel> GeneralImageGenerationSettingsViewModel::currentModel() const {
    return AIService::imageModel(AIService::ProviderKeys::from(m_settings), m_selectedModel);
}

void GeneralImageGenerationSettingsViewModel::load() {
    // The names go to standard output as a log line and play no other part.
    QStringList names;
    for (const ImageModel &model : availableModels())
        names.append(model.model);
    QTextStream(stdout) << "Available image models: " << names.join(QStringLiteral(", "))
                        << Qt::endl;
    AppSettings::ImageGenerationConfig &config = m_settings.imageGenerationConfig();
    setEnabled(config.enabled());
    // The options first, so that the model reaction sees the stored ones and keeps those valid.
    m_selectedOptions[Option::imageSize] = config.imageSize();
    m_selectedOptions[Option::quality] = config.imageQuality();
    m_selectedOptions[Option::style] = config.imageStyle();
    const QString model = config.model();
    // Only a differing stored name runs setSelectedModel, which checks the just-loaded options
    // against that model.
    if (model != m_selectedModel) {
        m_selectedModel.clear();
        setSelectedModel(model);
    }
    // With an unchanged model, the options are written back as they were read.
    storeOptions();
    // Emitted even when no setter changed anything, so a freshly shown view always refreshes.
    emit changed();
}

void GeneralImageGenerationSettingsViewModel::setEnabled(bool value) {
    // An unchanged value returns without writing or signalling.
    if (value == m_enabled)
        return;
    m_enabled = value;
    m_settings.imageGenerationConfig().setEnabled(value);
    emit changed();
}

void GeneralImageGenerationSettingsViewModel::setSelectedModel(const QString &model) {
    if (model == m_selectedModel)
        return;
    m_selectedModel = model;
    m_settings.imageGenerationConfig().setModel(model);
    // When the lookup gives no model, the options are neither checked nor stored.
    if (const auto image = currentModel()) {
        for (Option option : AIService::allImageModelOptions()) {
            const auto values = image->options.value(option);
            const QString current = m_selectedOptions.value(option);
            // For example, a stored quality that the new model lists is kept, while one it does
            // not list becomes the model's first quality value.
            const bool valid = std::any_of(values.begin(), values.end(), [&](const auto &value) {
                return value.value == current;
            });
            // A missing entry is also filled, and an option with no values at all gets the empty
            // text.
            if (!valid || !m_selectedOptions.contains(option))
                m_selectedOptions[option] = values.isEmpty() ? QString() : values.first().value;
        }
        storeOptions();
    }
    emit changed();
}

void GeneralImageGenerationSettingsViewModel::setSelectedOption(Option option,
                                                                const QString &value) {
    // contains is checked too, so setting the empty text on an option with no entry still records
    // it.
    if (m_selectedOptions.contains(option) && m_selectedOptions.value(option) == value)
        return;
    m_selectedOptions[option] = value;
    storeOptions();
    emit changed();
}

void GeneralImageGenerationSettingsViewModel::storeOptions() {
    AppSettings::ImageGenerationConfig &config = m_settings.imageGenerationConfig();
    // Only options with an entry are written, and a missing one leaves the group's value
    // untouched.
    if (m_selectedOptions.contains(Option::imageSize))
        config.setImageSize(m_selectedOptions.value(Option::imageSize));
    if (m_selectedOptions.contains(Option::style))
        config.setImageStyle(m_selectedOptions.value(Option::style));
    if (m_selectedOptions.contains(Option::quality))
        config.setImageQuality(m_selectedOptions.value(Option::quality));
}
