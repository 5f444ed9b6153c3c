#pragma once

#include "core/util/AnyValue.h"
#include "core/util/Cancellation.h"
#include "core/util/DecodingError.h"
#include "tools/ToolContext.h"
#include "tools/ToolInput.h"
#include "tools/ToolOutput.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// An input record conforms by answering the description of each of its properties and by listing
// its stored properties, in declaration order, as ToolInput::field(name, &Input::member).
template<typename T>
concept ToolPropertyDescriptive = requires(const T &value, const QString &name) {
    { value.propertyDescription(name) } -> std::convertible_to<QString>;
    T::fields();
};

// The base of every tool a model may call. A tool supplies a nested Input record with a static
// sampleInput() (unless it takes no parameters), a typeName and execute(); the registry derives
// the parameter schema from the sample and makes a fresh instance for every call.
class GPTToolFunction {
public:
    // The tools, nested as their names are used everywhere.
    class AddToContext;
    class AppendFile;
    class CreateFile;
    class CurrentDateTime;
    class ExtractURLContent;
    class GenerateImageAssistant;
    class GetWorkingDirectory;
    class ListFiles;
    class ReadFile;
    class ReadFileV2;
    class ReadPDF;
    class ReadPDFAssistant;
    class RunTerminalCommand;
    class ScrapeURL;
    class ScrapeURLv2;
    class SearchBraveWeb;
    class SearchWebAssistant;
    class SearchDocumentsFunction;
    class SetWorkingDirectory;
    class VisionAssistant;

    struct Property {
        QString name;
        QString description;
        QString type;
        std::optional<QList<AnyValue>> choices;
        bool required = true;
        std::optional<QString> itemsType;
    };

    struct ParametersSchema {
        struct ProperySchema {
            QString type;
            QString description;
            std::optional<QList<AnyValue>> choices;
            std::optional<QMap<QString, QString>> itemsType; // the one entry "type"
        };

        explicit ParametersSchema(const QList<Property> &properties);

        QList<QString> required;
        QMap<QString, ProperySchema> properties;
    };

    struct Result {
        QString content;
        ToolOutput::Any output; // applied to the chat by the tool round
        bool submitToGPT = true;
        std::optional<QString> verboseOutput;
        std::optional<qint64> inputTokens;
        std::optional<qint64> outputTokens;
    };

    // The output of the set-active-directory tool: the chosen directory.
    using Output = ToolOutput::ActiveDirectory;

    // A tool class as the registry knows it: its unqualified name, how to make an instance and its
    // derived properties. Identity of the class is identity of this record (see type<T>()).
    struct Type {
        QString name;
        std::unique_ptr<GPTToolFunction> (*make)();
        QList<Property> (*properties)();
    };

    GPTToolFunction() = default;
    virtual ~GPTToolFunction() = default;
    GPTToolFunction(const GPTToolFunction &) = delete;
    GPTToolFunction &operator=(const GPTToolFunction &) = delete;

    // Runs one call. `arguments` is the JSON text as the model sent it. The tool stops at its
    // await points once the context's cancellation is cancelled. Errors are thrown as AppError
    // with the text the model should read.
    virtual QCoro::Task<Result> execute(QString arguments, ToolContext context);

    // The file a name the model gave stands for, always inside the chat's active directory:
    // relative names are taken inside it, absolute ones only when they lie in it, ".." is
    // cleaned and symbolic links (dangling ones too) are followed to where a read or a write
    // would really land. None without an active directory; throws AppError(activeDirectoryGone)
    // when it no longer exists, AppError(unusableFileName) for a name holding a NUL or a line
    // break and AppError(outsideActiveDirectory) for any name that would leave it. The process's
    // current directory plays no part.
    std::optional<QUrl> resolveFileURL(const QString &path,
                                       const std::optional<QString> &activeDirectory) const;

    // The resolved form of `path` (relative paths taken inside `directory`) when it lies inside
    // the existing `directory`; else none. A name holding a NUL or a line break is refused.
    static std::optional<QString> pathInsideDirectory(const QString &path,
                                                      const QString &directory);

    // The one refusal for a name outside the active directory.
    static inline const char *const outsideActiveDirectory =
        "Error: The path is outside the active directory";
    // The refusal for a name no file tool takes, wherever it would lie: one holding a NUL (no
    // file can have it) or a line break (it would break the lines the tools report in).
    static inline const char *const unusableFileName =
        "Error: The file name holds a line break or a NUL character, which the file tools do "
        "not accept";
    static bool isUnusableFileName(const QString &path);
    static inline const char *const activeDirectoryNotSet = "Active directory not set.";
    // The answer for a chat whose active directory is set but is no folder on disk any more
    // (deleted or moved away while the chat kept it); none otherwise.
    static std::optional<QString> activeDirectoryGone(const std::optional<QString> &directory);

    template<typename Tool> static const Type &type() {
        static const Type record{QString::fromLatin1(Tool::typeName),
                                 [] { return std::unique_ptr<GPTToolFunction>(new Tool); },
                                 &GPTToolFunction::properties<Tool>};
        return record;
    }

    // The properties of a tool, from its sample input; none when it takes no parameters.
    template<typename Tool> static QList<Property> properties() {
        if constexpr (requires { Tool::sampleInput(); })
            return propertiesOf(Tool::sampleInput());
        else
            return {};
    }

    template<ToolPropertyDescriptive Input>
    static QList<Property> propertiesOf(const Input &sample) {
        QList<Property> result;
        std::apply([&](const auto &...fields) { (result.append(propertyOf(sample, fields)), ...); },
                   Input::fields());
        return result;
    }

    // The input record decoded from the argument text; none (the error printed) when the text is
    // absent, no JSON object, lacks a required member or holds one of the wrong type.
    template<ToolPropertyDescriptive Input>
    static std::optional<Input> decodeInput(const std::optional<QString> &arguments) {
        if (!arguments)
            return std::nullopt;
        try {
            const QJsonObject object = parseArguments(*arguments);
            Input input;
            std::apply([&](const auto &...fields) { (decodeField(object, input, fields), ...); },
                       Input::fields());
            return input;
        } catch (const DecodingError &error) {
            printDecodingError(error);
            return std::nullopt;
        }
    }

    // The member of every result that reports a text the tool could not read.
    static inline const char *const unableToDecodeInput = "Unable to decode input";

private:
    template<typename Input, typename T>
    static Property propertyOf(const Input &sample, const ToolInput::Field<Input, T> &field) {
        const QString name = QString::fromLatin1(field.name);
        const T &value = sample.*field.member;
        return Property{name,
                        sample.propertyDescription(name),
                        ToolInput::jsonTypeName(value),
                        ToolInput::choices(value),
                        !ToolInput::ContainsOptional<T>::value,
                        ToolInput::itemsType(value)};
    }

    template<typename Input, typename T>
    static void decodeField(const QJsonObject &object, Input &input,
                            const ToolInput::Field<Input, T> &field) {
        const QString name = QString::fromLatin1(field.name);
        const QJsonValue value = object.value(name);
        if (value.isUndefined() && !ToolInput::IsOptional<T>::value)
            throw DecodingError(DecodingError::Kind::KeyNotFound,
                                QStringLiteral("No value associated with key \"%1\"").arg(name));
        input.*field.member = ToolInput::decodeValue<T>(value, name);
    }

    static QJsonObject parseArguments(const QString &arguments);
    static void printDecodingError(const DecodingError &error);
};
