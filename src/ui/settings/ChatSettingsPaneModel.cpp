/*
 * Connects a chat-settings editor to one chat: setChat loads the chat's configuration into the
 * editor and remembers it as the base, and carry writes the edited configuration back. Carrying
 * happens on a timer while the pane is on screen, when it leaves the screen, before another chat
 * is set, when the app is about to quit and on destruction. When something else changes the chat's
 * configuration, chatConfigChanged takes the new configuration and puts the edits not yet carried
 * back on top, comparing against the base. The other methods derive what the pane shows from the
 * editor and the available models: model choices, slider positions and labels, limit prompts, the
 * tool count and image options.
 */
#include "ui/settings/ChatSettingsPaneModel.h"

#include "core/chat/Chat.h"
#include "core/settings/AppSettings.h"
#include "tools/GPTTools.h"
#include "ui/settings/LimitText.h"

#include <QCoreApplication>

#include <cmath>

namespace {

// Each edited field of `edited` that differs from `base` replaces the field of `target`: the
// user's edits survive a change another part of the app made to other fields meanwhile.
void keepEdits(const ChatConfig &base, const ChatConfig &edited, ChatConfig &target) {
    // Each accessor returns a reference to one field and is applied to all three configurations. A
    // field counts as edited when it differs from the base. Example: the base temperature is 0.5
    // and the edit makes it 0.8, while another part of the app changed the active directory; the
    // target keeps the new directory and gets 0.8.
    auto take = [&](auto field) {
        if (field(edited) != field(base))
            field(target) = field(edited);
    };
    // A field not listed here is never kept as an edit: it always comes from the fresh
    // configuration.
    take([](auto &c) -> auto & { return c.chat.model; });
    take([](auto &c) -> auto & { return c.chat.contextWindow; });
    take([](auto &c) -> auto & { return c.chat.maxOutput; });
    take([](auto &c) -> auto & { return c.chat.temperature; });
    take([](auto &c) -> auto & { return c.chat.presencePenalty; });
    take([](auto &c) -> auto & { return c.tools.enabled; });
    take([](auto &c) -> auto & { return c.tools.model; });
    take([](auto &c) -> auto & { return c.tools.maxOutput; });
    take([](auto &c) -> auto & { return c.tools.knowledgeWindow; });
    take([](auto &c) -> auto & { return c.tools.activeDirectory; });
    take([](auto &c) -> auto & { return c.tools.shellPath; });
    take([](auto &c) -> auto & { return c.tools.temperature; });
    take([](auto &c) -> auto & { return c.tools.presencePenalty; });
    take([](auto &c) -> auto & { return c.tools.disabledTools; });
    take([](auto &c) -> auto & { return c.vision.preserveInContext; });
    take([](auto &c) -> auto & { return c.imageGeneration.enabled; });
    take([](auto &c) -> auto & { return c.imageGeneration.model; });
    take([](auto &c) -> auto & { return c.imageGeneration.options; });
}

// Any option other than temperature is titled as presence penalty.
QString optionTitle(AIService::ChatModel::Option option) {
    return option == AIService::ChatModel::Option::temperature ? QStringLiteral("Temperature")
                                                               : QStringLiteral("Presence Penalty");
}

} // namespace

ChatSettingsPaneModel::ChatSettingsPaneModel(AppSettings &settings, GPTTools *tools,
                                             QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_tools(tools) {
    // The timer is started only by setOnScreen(true), so periodic carrying happens only while the
    // pane is shown.
    m_timer.setInterval(carryIntervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ChatSettingsPaneModel::carry);
    // Connected before the forwarding below, so the watch follows the new folder before listeners
    // of changed read its state.
    connect(&m_editor, &ChatSettingsViewModel::changed, this,
            [this] { m_directoryWatch.setPath(m_editor.toolsActiveDir()); });
    connect(&m_editor, &ChatSettingsViewModel::changed, this, &ChatSettingsPaneModel::changed);
    connect(&m_directoryWatch, &ActiveDirectoryWatch::goneChanged, this,
            &ChatSettingsPaneModel::changed);
    // An edit made just before quitting still reaches the chat (and its store).
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ChatSettingsPaneModel::carry);
    // Key and configuration changes alter the model choices and prompts, so the pane is asked to
    // read them again.
    connect(&settings, &AppSettings::apiKeysChanged, this, &ChatSettingsPaneModel::changed);
    connect(&settings, &AppSettings::chatConfigChanged, this, &ChatSettingsPaneModel::changed);
}

ChatSettingsPaneModel::~ChatSettingsPaneModel() {
    // Whoever listens (the pane's widgets) may be half gone by now: carry without telling them.
    disconnect(this, nullptr, nullptr, nullptr);
    carry();
}

AIService::ProviderKeys ChatSettingsPaneModel::keys() const {
    return AIService::ProviderKeys::from(m_settings);
}

void ChatSettingsPaneModel::setChat(std::shared_ptr<Chat> chat) {
    // Setting the same chat again does nothing, not even a carry.
    if (chat == m_chat)
        return;
    // Pending edits go into the old chat before the editor is loaded with the new one.
    carry();
    if (m_chat)
        disconnect(m_chat.get(), nullptr, this, nullptr);
    m_chat = std::move(chat);
    if (m_chat) {
        connect(m_chat.get(), &Chat::configChanged, this,
                &ChatSettingsPaneModel::chatConfigChanged);
        // The base is the configuration last loaded or written; keepEdits compares the editor
        // against it.
        m_base = m_chat->config();
        m_editor.load(m_base);
        m_editor.setUpdated(false);
    }
    emit changed();
}

void ChatSettingsPaneModel::carry() {
    // Nothing to carry without a chat, without edits, or when the editor yields no configuration.
    if (!m_chat || !m_editor.updated() || !m_editor.config())
        return;
    m_base = *m_editor.config();
    // Makes chatConfigChanged ignore a configChanged the chat emits during this write.
    m_writing = true;
    m_chat->setConfig(m_base);
    m_writing = false;
    m_editor.setUpdated(false);
}

void ChatSettingsPaneModel::chatConfigChanged() {
    if (m_writing)
        return;
    // Someone else changed the chat (the active-directory tool): take their configuration, with
    // the edits not yet carried kept on top, instead of writing the stale copy back later.
    ChatConfig fresh = m_chat->config();
    // Whether uncarried edits exist; only then are they merged onto the fresh configuration.
    const bool pending = m_editor.updated() && m_editor.config();
    if (pending)
        keepEdits(m_base, *m_editor.config(), fresh);
    // The chat's new configuration becomes the base, so the next merge measures edits against it.
    m_base = m_chat->config();
    m_editor.load(fresh);
    // Merged edits stay marked as updated, so the next carry writes them into the chat.
    m_editor.setUpdated(pending);
    emit changed();
}

void ChatSettingsPaneModel::setOnScreen(bool onScreen) {
    if (onScreen) {
        // The folder is looked at again on show, as it may have changed while the pane was hidden.
        m_timer.start();
        m_directoryWatch.recheck();
    } else {
        m_timer.stop();
        // Leaving the screen writes pending edits at once instead of at the next tick.
        carry();
    }
}

QList<AIService::ChatModel> ChatSettingsPaneModel::chatModelChoices() const {
    return AIService::availableChatModels(keys(), std::nullopt,
                                          m_settings.chatConfig().disabledModels());
}

std::optional<AIService::ChatModel> ChatSettingsPaneModel::currentChatModel() const {
    // With no available chat model at all there is no current model; otherwise the selected name
    // is looked up.
    if (AIService::availableChatModels(keys()).isEmpty())
        return std::nullopt;
    return AIService::chatModel(m_editor.chatSelectedModel());
}

QString ChatSettingsPaneModel::contextWindowPrompt() const {
    const auto model = currentChatModel();
    // No current model gives the prompt for a limit of 0.
    return LimitText::prompt(model ? model->contextWindow : 0);
}

QString ChatSettingsPaneModel::maxOutputPrompt() const {
    const auto model = currentChatModel();
    return LimitText::prompt(model ? model->maxOutput : 0);
}

float ChatSettingsPaneModel::storedPosition(float position) {
    // Rounds to the nearest 1/sliderSteps. Example with 100 steps: 0.456 becomes round(45.6) / 100
    // = 0.46.
    return std::round(position * float(sliderSteps)) / float(sliderSteps);
}

QString ChatSettingsPaneModel::sliderLabel(const QString &title,
                                           const ChatModel::FloatOption &range, float position) {
    // The position runs from 0 to 1 across the model's range. Example: range 0 to 2 and position
    // 0.35 give 0.70, shown as "Temperature (0.70)".
    const float value = (range.max - range.min) * position + range.min;
    return title + QStringLiteral(" (") + QString::number(double(value), 'f', 2) + QLatin1Char(')');
}

std::optional<ChatSettingsPaneModel::Slider> ChatSettingsPaneModel::slider(Option option) const {
    const auto model = currentChatModel();
    if (!model || !model->floatOptions || !model->floatOptions->contains(option))
        return std::nullopt;
    const ChatModel::FloatOption range = model->floatOptions->value(option);
    const std::optional<float> stored =
        option == Option::temperature ? m_editor.chatTemperature() : m_editor.chatPresencePenalty();
    Slider slider;
    // The editor stores the slider position, not the mapped value; with none stored the model's
    // default is used as the position.
    slider.position = stored.value_or(range.defaultValue);
    slider.label = sliderLabel(optionTitle(option), range, slider.position);
    // The bound labels are truncated toward zero: 1.5 shows "1", -2.7 shows "-2".
    slider.minimumLabel = QString::number(qint64(std::trunc(range.min)));
    slider.maximumLabel = QString::number(qint64(std::trunc(range.max)));
    return slider;
}

void ChatSettingsPaneModel::moveSlider(Option option, float position) {
    const float stored = storedPosition(position);
    if (option == Option::temperature)
        m_editor.setChatTemperature(stored);
    else
        m_editor.setChatPresencePenalty(stored);
}

void ChatSettingsPaneModel::pickChatModel(const QString &model) {
    if (model == m_editor.chatSelectedModel())
        return;
    // Another model clears both stored options, so the new model's defaults apply; picking the
    // same model keeps them.
    m_editor.setChatTemperature(std::nullopt);
    m_editor.setChatPresencePenalty(std::nullopt);
    m_editor.setChatSelectedModel(model);
}

bool ChatSettingsPaneModel::showsToolSections() const {
    const auto model = currentChatModel();
    return model && model->toolSupport;
}

QList<AIService::ChatModel> ChatSettingsPaneModel::toolModelChoices() const {
    QList<ChatModel> models;
    for (const ChatModel &model : AIService::availableChatModels(keys()))
        if (model.toolSupport)
            models.append(model);
    return models;
}

void ChatSettingsPaneModel::pickToolsModel(const QString &model) {
    if (model == m_editor.toolsSelectedSubModel())
        return;
    // Same rule as for the chat model: a new tools model starts from its defaults.
    m_editor.setToolsTemperature(std::nullopt);
    m_editor.setToolsPresencePenalty(std::nullopt);
    m_editor.setToolsSelectedSubModel(model);
}

QString ChatSettingsPaneModel::knowledgeWindowPrompt() const {
    if (AIService::availableChatModels(keys()).isEmpty())
        return LimitText::prompt(0);
    // The prompt follows the context window of the selected tools model.
    return LimitText::prompt(AIService::chatModel(m_editor.toolsSelectedSubModel()).contextWindow);
}

int ChatSettingsPaneModel::activeToolsCount() const {
    const int registered = m_tools ? int(m_tools->registeredFunctions().size()) : 0;
    // Registered functions minus those disabled in the chat's stored configuration, so a
    // disabled-tools edit not yet carried is not counted.
    return registered - int(m_chat ? m_chat->config().tools.disabledTools.size() : 0);
}

QString ChatSettingsPaneModel::activeToolsText() const {
    return QString::number(activeToolsCount()) + QStringLiteral(" Active Tools");
}

QList<AIService::ImageModel> ChatSettingsPaneModel::imageModelChoices() const {
    return AIService::availableImageModels(keys());
}

std::optional<AIService::ImageModel> ChatSettingsPaneModel::currentImageModel() const {
    return AIService::imageModel(keys(), m_editor.imageSelectedModel());
}

void ChatSettingsPaneModel::pickImageModel(const QString &model) {
    if (model == m_editor.imageSelectedModel())
        return;
    m_editor.setImageSelectedModel(model);
    const auto image = AIService::imageModel(keys(), model);
    // An image model that is not available still has its name stored; its options stay as they
    // were.
    if (!image)
        return;
    ChatSettingsViewModel::ImageOptions options = m_editor.imageSelectedOptions();
    // Each option the model offers is reset: an empty value list removes it, otherwise its first
    // value becomes the choice. Options the model does not offer are kept.
    for (ImageOption option : AIService::allImageModelOptions()) {
        if (!image->options.contains(option))
            continue;
        const auto &values = image->options.value(option);
        if (values.isEmpty())
            options.remove(option);
        else
            options[option] = values.first().value;
    }
    m_editor.setImageSelectedOptions(options);
}

QString ChatSettingsPaneModel::imageOptionValue(ImageOption option) const {
    const auto stored = m_editor.imageSelectedOptions().value(option);
    // A stored choice wins; otherwise the model's first value is used, or the empty text when
    // there is none.
    if (stored)
        return *stored;
    const auto image = currentImageModel();
    if (!image || image->options.value(option).isEmpty())
        return {};
    return image->options.value(option).first().value;
}

void ChatSettingsPaneModel::pickImageOption(ImageOption option, const QString &value) {
    ChatSettingsViewModel::ImageOptions options = m_editor.imageSelectedOptions();
    // The value is stored whether or not the current model lists it.
    options[option] = value;
    m_editor.setImageSelectedOptions(options);
}
