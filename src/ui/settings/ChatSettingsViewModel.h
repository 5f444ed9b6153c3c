#pragma once

#include "core/chat/ChatConfig.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// The editing model of one chat's configuration: the values the per-chat pane's controls edit,
// and a working copy of the whole configuration rebuilt from them on every edit. It never touches
// a chat; the pane carries `config()` into the chat.
class ChatSettingsViewModel final : public QObject {
    Q_OBJECT
public:
    using ImageOptions = QMap<AIService::ImageModelOption, std::optional<QString>>;

    explicit ChatSettingsViewModel(QObject *parent = nullptr);

    // Fills every editable value and the working copy from `config`; leaves `updated` as it is.
    void load(ChatConfig config);

    const QString &chatSelectedModel() const { return m_chatSelectedModel; }
    void setChatSelectedModel(const QString &value);
    const QString &chatContextWindow() const { return m_chatContextWindow; }
    void setChatContextWindow(const QString &value);
    const QString &chatMaxOutput() const { return m_chatMaxOutput; }
    void setChatMaxOutput(const QString &value);
    std::optional<float> chatTemperature() const { return m_chatTemperature; }
    void setChatTemperature(std::optional<float> value);
    std::optional<float> chatPresencePenalty() const { return m_chatPresencePenalty; }
    void setChatPresencePenalty(std::optional<float> value);
    bool toolsEnabled() const { return m_toolsEnabled; }
    void setToolsEnabled(bool value);
    const QString &toolsSelectedSubModel() const { return m_toolsSelectedSubModel; }
    void setToolsSelectedSubModel(const QString &value);
    const QString &toolsMaxOutput() const { return m_toolsMaxOutput; }
    void setToolsMaxOutput(const QString &value);
    const QString &toolsKnowledgeWindow() const { return m_toolsKnowledgeWindow; }
    void setToolsKnowledgeWindow(const QString &value);
    const std::optional<QString> &toolsActiveDir() const { return m_toolsActiveDir; }
    void setToolsActiveDir(const std::optional<QString> &value);
    const QString &toolsShellPath() const { return m_toolsShellPath; }
    void setToolsShellPath(const QString &value);
    std::optional<float> toolsTemperature() const { return m_toolsTemperature; }
    void setToolsTemperature(std::optional<float> value);
    std::optional<float> toolsPresencePenalty() const { return m_toolsPresencePenalty; }
    void setToolsPresencePenalty(std::optional<float> value);
    const QStringList &toolsDisabledTools() const { return m_toolsDisabledTools; }
    void setToolsDisabledTools(const QStringList &value);
    bool visionPreserveInContext() const { return m_visionPreserveInContext; }
    void setVisionPreserveInContext(bool value);
    bool imageEnabled() const { return m_imageEnabled; }
    void setImageEnabled(bool value);
    const QString &imageSelectedModel() const { return m_imageSelectedModel; }
    void setImageSelectedModel(const QString &value);
    const ImageOptions &imageSelectedOptions() const { return m_imageSelectedOptions; }
    void setImageSelectedOptions(const ImageOptions &value);

    const std::optional<ChatConfig> &config() const { return m_config; }
    bool updated() const { return m_updated; }
    void setUpdated(bool value);
    bool loaded() const { return m_loaded; }

signals:
    // Any value changed: an edit, a load step, or `updated`.
    void changed();

private:
    // Writes every editable value into the working copy and marks it updated; nothing before load.
    void apply();
    template<typename T> void assign(T &member, const T &value);

    QString m_chatSelectedModel;
    QString m_chatContextWindow;
    QString m_chatMaxOutput;
    std::optional<float> m_chatTemperature;
    std::optional<float> m_chatPresencePenalty;
    bool m_toolsEnabled = false;
    QString m_toolsSelectedSubModel;
    QString m_toolsMaxOutput;
    QString m_toolsKnowledgeWindow;
    std::optional<QString> m_toolsActiveDir;
    QString m_toolsShellPath;
    std::optional<float> m_toolsTemperature;
    std::optional<float> m_toolsPresencePenalty;
    QStringList m_toolsDisabledTools;
    bool m_visionPreserveInContext = false;
    bool m_imageEnabled = false;
    QString m_imageSelectedModel;
    ImageOptions m_imageSelectedOptions;
    std::optional<ChatConfig> m_config;
    bool m_updated = false;
    bool m_loaded = false;
};
