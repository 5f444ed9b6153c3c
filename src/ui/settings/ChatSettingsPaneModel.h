#pragma once

#include "core/service/AIServiceCatalogue.h"
#include "ui/settings/ActiveDirectoryWatch.h"
#include "ui/settings/ChatSettingsViewModel.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

class AppSettings;
class Chat;
class GPTTools;

// What the per-chat settings pane does, without its widgets: it loads the shown chat's
// configuration into the editor, carries the editor's copy into the chat at most once a second
// (and at once when the chat changes, the pane hides or the application quits), and holds the
// rules of the model pickers and sliders.
class ChatSettingsPaneModel final : public QObject {
    Q_OBJECT
public:
    using ChatModel = AIService::ChatModel;
    using ImageModel = AIService::ImageModel;
    using Option = AIService::ChatModel::Option;
    using ImageOption = AIService::ImageModelOption;

    static constexpr int carryIntervalMs = 1000;
    static constexpr int sliderSteps = 40;

    // One slider of the chat group.
    struct Slider {
        float position = 0; // 0 to 1 within the model's range
        QString label;      // "Temperature (0.70)"
        QString minimumLabel;
        QString maximumLabel;
    };

    // `tools` gives the tool count; none counts no tools.
    ChatSettingsPaneModel(AppSettings &settings, GPTTools *tools, QObject *parent = nullptr);
    // The side panel makes a new pane for each chat and deletes the old one: its pending edits
    // go into its chat then.
    ~ChatSettingsPaneModel() override;

    ChatSettingsViewModel &editor() { return m_editor; }
    const ChatSettingsViewModel &editor() const { return m_editor; }
    const std::shared_ptr<Chat> &chat() const { return m_chat; }

    // Carries pending edits into the chat shown until now, then loads `chat`.
    void setChat(std::shared_ptr<Chat> chat);
    // Carries pending edits into the chat now.
    void carry();
    // The one-second carry runs while the pane is on screen. Coming on screen looks again
    // whether the active directory exists.
    void setOnScreen(bool onScreen);
    bool isCarryTimerActive() const { return m_timer.isActive(); }

    // The chat section.
    QList<ChatModel> chatModelChoices() const;
    std::optional<ChatModel> currentChatModel() const;
    QString contextWindowPrompt() const;
    QString maxOutputPrompt() const;
    std::optional<Slider> slider(Option option) const;
    void moveSlider(Option option, float position);
    // A user's pick: a new model clears the chat group's temperature and presence penalty.
    void pickChatModel(const QString &model);
    bool showsToolSections() const;

    // The tools section.
    QList<ChatModel> toolModelChoices() const;
    void pickToolsModel(const QString &model);
    QString knowledgeWindowPrompt() const;
    int activeToolsCount() const;
    QString activeToolsText() const;
    // The edited active directory is set but no longer exists on disk.
    bool activeDirectoryGone() const { return m_directoryWatch.isGone(); }

    // The image section.
    QList<ImageModel> imageModelChoices() const;
    std::optional<ImageModel> currentImageModel() const;
    // A user's pick: a new model sets each of its options to its first value.
    void pickImageModel(const QString &model);
    // The stored value of the option, else the model's first value.
    QString imageOptionValue(ImageOption option) const;
    void pickImageOption(ImageOption option, const QString &value);

    // round(position × 40) / 40, half away from zero.
    static float storedPosition(float position);
    // `title` (min + position × (max − min)) with two decimals.
    static QString sliderLabel(const QString &title, const ChatModel::FloatOption &range,
                               float position);

signals:
    // Anything the pane shows may have changed.
    void changed();

private:
    AIService::ProviderKeys keys() const;
    void chatConfigChanged();

    AppSettings &m_settings;
    GPTTools *m_tools;
    ChatSettingsViewModel m_editor;
    std::shared_ptr<Chat> m_chat;
    // The configuration the editor's copy started from: what the chat held at the last load or
    // carry. A chat configuration other than this one was changed by someone else (a tool).
    ChatConfig m_base;
    bool m_writing = false;
    QTimer m_timer;
    ActiveDirectoryWatch m_directoryWatch;
};
