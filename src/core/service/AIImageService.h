#pragma once

#include "core/service/AIServiceModels.h"
#include "core/util/Cancellation.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

// Generates one image from a prompt. Callers hold the concrete service made by
// AIService::imageService and call it directly.
class AIImageService {
public:
    // First the image's URL, then its base64 data, each as the provider gave it.
    using Result = std::pair<std::optional<QString>, std::optional<QString>>;
    using Options = QMap<AIService::ImageModelOption, std::optional<QString>>;

    virtual ~AIImageService() = default;

    virtual QCoro::Task<Result> generateImage(QString prompt, Options options,
                                              Cancellation cancellation = Cancellation::none()) = 0;
};

// An image service that builds its own HTTP request.
class AIImageServiceExtended : public AIImageService {
public:
    virtual QNetworkRequest makeRequest(const QByteArray &body, const QUrl &url) const = 0;
};
