#pragma once

#include "ui/settings/ChatSettingsPaneModel.h"

#include <QMap>
#include <QWidget>

#include <memory>

class FormTextField;
class IconButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QSlider;
class TextButton;

namespace SettingsForm {
class Section;
}

// The per-chat settings pane of the side panel: the shown chat's model, limits, sliders, memory and
// system prompt ("Chat"), its tools ("Tools") and image generation ("Image"). Edits reach the chat
// within a second, and at once when the chat changes, the pane hides or the app quits.
//
// The system prompt and active tools sheets belong to the chat window: the pane asks for them
// through its signals; the host answers with its own dialogs, writing the chosen disabled tools
// back through `setToolsDisabledTools`.
class ChatSettingsView final : public QWidget {
    Q_OBJECT
public:
    using Option = AIService::ChatModel::Option;
    using ImageOption = AIService::ImageModelOption;

    static inline const QString noDirectoryText = QStringLiteral("No Directory Selected");
    static inline const QString requiresKeyText = QStringLiteral("Requires OpenAI API key");
    static inline const QString directoryGoneText = QStringLiteral("This folder no longer exists.");

    ChatSettingsView(AppSettings &settings, GPTTools *tools, QWidget *parent = nullptr);

    // The chat shown; pending edits go into the chat shown until now first.
    void setChat(std::shared_ptr<Chat> chat);
    std::shared_ptr<Chat> chat() const { return m_model.chat(); }
    ChatSettingsPaneModel &paneModel() { return m_model; }
    // What the active-tools sheet chose.
    void setToolsDisabledTools(const QStringList &disabledTools);

    QComboBox *modelPicker() const { return m_chatModel; }
    FormTextField *contextWindowField() const { return m_contextWindow; }
    FormTextField *maxOutputField() const { return m_maxOutput; }
    QSlider *slider(Option option) const { return m_sliders.value(option).slider; }
    QLabel *sliderLabel(Option option) const { return m_sliders.value(option).label; }
    SettingsForm::Section *toolsSection() const { return m_toolsSection; }
    SettingsForm::Section *imageSection() const { return m_imageSection; }
    QCheckBox *toolsEnabledToggle() const { return m_toolsEnabled; }
    QComboBox *toolsModelPicker() const { return m_toolsModel; }
    FormTextField *knowledgeWindowField() const { return m_knowledgeWindow; }
    QLabel *activeToolsLabel() const { return m_activeTools; }
    QLabel *activeDirectoryLabel() const { return m_activeDirectory; }
    QLabel *directoryGoneLabel() const { return m_directoryGone; }
    TextButton *clearDirectoryButton() const { return m_clearDirectory; }
    IconButton *pathFoldButton() const { return m_pathFold; }
    QPlainTextEdit *shellPathEditor() const { return m_shellPath; }
    QCheckBox *imageEnabledToggle() const { return m_imageEnabled; }
    QLabel *requiresKeyLabel() const { return m_requiresKey; }
    QComboBox *imageModelPicker() const { return m_imageModel; }
    QComboBox *imageOptionPicker(ImageOption option) const { return m_imageOptions.value(option); }
    TextButton *memoryButton() const { return m_memoryButton; }
    TextButton *systemPromptButton() const { return m_systemPromptButton; }

    // Opens the memory editor for the shown chat.
    void showContextMemory();
    // Asks the directory chooser and sets the chosen directory.
    void selectDirectory();

signals:
    void systemPromptRequested(std::shared_ptr<Chat> chat);
    // The host shows its active-tools sheet on `disabledTools`.
    void activeToolsRequested(const QStringList &disabledTools);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct SliderRow {
        QWidget *row = nullptr;
        QLabel *label = nullptr;
        QLabel *minimum = nullptr;
        QLabel *maximum = nullptr;
        QSlider *slider = nullptr;
    };

    QWidget *makeChatSection();
    QWidget *makeToolsSection();
    QWidget *makeImageSection();
    SliderRow makeSlider(Option option, QWidget *parent);
    void refresh();

    ChatSettingsPaneModel m_model;
    bool m_refreshing = false;
    bool m_pathSettingVisible = false;

    QComboBox *m_chatModel = nullptr;
    FormTextField *m_contextWindow = nullptr;
    FormTextField *m_maxOutput = nullptr;
    QMap<Option, SliderRow> m_sliders;
    TextButton *m_memoryButton = nullptr;
    TextButton *m_systemPromptButton = nullptr;

    SettingsForm::Section *m_toolsSection = nullptr;
    QCheckBox *m_toolsEnabled = nullptr;
    QWidget *m_toolsRows = nullptr;
    QComboBox *m_toolsModel = nullptr;
    FormTextField *m_knowledgeWindow = nullptr;
    QLabel *m_activeTools = nullptr;
    QLabel *m_activeDirectory = nullptr;
    QLabel *m_directoryGone = nullptr;
    TextButton *m_clearDirectory = nullptr;
    IconButton *m_pathFold = nullptr;
    QPlainTextEdit *m_shellPath = nullptr;

    SettingsForm::Section *m_imageSection = nullptr;
    QCheckBox *m_imageEnabled = nullptr;
    QLabel *m_requiresKey = nullptr;
    QWidget *m_imageRows = nullptr;
    QComboBox *m_imageModel = nullptr;
    QMap<ImageOption, QComboBox *> m_imageOptions;
    QMap<ImageOption, QWidget *> m_imageOptionRows;
};
