#pragma once

#include "core/service/AIServiceModels.h"
#include "core/service/AIServiceProviderKeys.h"
#include "core/settings/AppSettings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// What the chat group and the tools group share: the model configuration a chat runs on.
// `temperature` and `presencePenalty` are slider positions from 0 to 1 within the model's range.
struct BaseChatConfig {
    QString model;
    qint64 contextWindow = 0; // 0 or less: the model's own
    qint64 maxOutput = 0;     // 0 or less: the model's own
    std::optional<float> temperature;
    std::optional<float> presencePenalty;

    bool operator==(const BaseChatConfig &) const = default;

    // The limits in force: the own value when positive, else the catalogue's (0 for none).
    qint64 effectiveContextWindow() const;
    qint64 effectiveMaxOutput() const;
};

// The configuration a chat carries, copied from the settings when the chat is made and kept
// with it from then on. A plain value: a change is the assignment of a whole new one.
struct ChatConfig {
    struct Chat : BaseChatConfig {
        bool operator==(const Chat &) const = default;
    };

    struct ImageGeneration {
        bool enabled = false;
        QString model;
        QMap<AIService::ImageModelOption, std::optional<QString>> options;

        bool operator==(const ImageGeneration &) const = default;

        // Image generation off, "dall-e-3" with its first size, quality and style.
        static ImageGeneration defaultOptions();
        static ImageGeneration currentValues(const AppSettings::ImageGenerationConfig &settings);
    };

    struct Vision {
        bool preserveInContext = false;

        bool operator==(const Vision &) const = default;
    };

    struct Tools : BaseChatConfig {
        bool enabled = true;
        qint64 knowledgeWindow = 0;
        std::optional<QString> activeDirectory;
        std::optional<QString> shellPath;
        QStringList disabledTools;

        bool operator==(const Tools &) const = default;

        static Tools currentValues(const AppSettings::ToolsConfig &settings);
    };

    Chat chat;
    ImageGeneration imageGeneration;
    Vision vision;
    Tools tools;

    bool operator==(const ChatConfig &) const = default;

    // The built-in configuration, used when stored data cannot be read.
    static ChatConfig defaultConfig();
    // The configuration of a new chat. A model whose provider has no key gives way to the first
    // model of the catalogue whose provider has one, so a user with one key of any provider
    // can chat.
    static ChatConfig fromSettings(const AppSettings &settings);
    // `model` when its provider has a key in `keys` (or no provider has one), else the first
    // catalogue model that one of the keys reaches.
    static QString reachableModel(const QString &model, const AIService::ProviderKeys &keys);
    // The stored form; absent data, or data that fails to decode in any way, gives the whole
    // built-in configuration.
    static ChatConfig fromJsonData(const std::optional<QByteArray> &data);

    // The stored form: field names as keys, absent values left out, the image options as a flat
    // array of alternating option names and values.
    QJsonObject toJson() const;
    QByteArray toJsonData() const;
    // Throws DecodingError when a required key is missing or any value has the wrong type.
    static ChatConfig fromJson(const QJsonObject &json);
};
