#pragma once

#include "core/util/Cancellation.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Downloads one web page into memory, capped, and hands back its body as text. The only capped
// download in the app; the page tools use it. Every address it goes to, the first and each
// redirect's, passes NetworkAddressPolicy first.
class WebContentExtractor final {
public:
    static constexpr qint64 maxSize = 52428800; // 50 MiB
    static constexpr int maxRedirects = 10;
    static constexpr int idleTimeoutMs = 60'000;

    // Why an address may not be fetched; none when it may.
    using AddressCheck = std::function<QCoro::Task<std::optional<QString>>(QUrl url)>;
    // The check of NetworkAddressPolicy.
    static AddressCheck policy(bool allowLocalAddresses);

    // The whole body of `from` as text, whatever the HTTP status (an error page is a page). The
    // body is decoded with the charset the server declares, else as UTF-8. Throws AppError with
    // the refusal, the size error ("Error: Data size exceeds 52428800 bytes"), "Unable to decode
    // website content", the transport's error text, or CancelledError.
    static QCoro::Task<QString> fetchHTML(QUrl from, AddressCheck check,
                                          Cancellation cancellation = Cancellation::none());

    // The body decoded by the charset of `contentType` when it names one other than UTF-8 that Qt
    // knows, else as strict UTF-8; none when it does not decode.
    static std::optional<QString> decodeBody(const QByteArray &body, const QByteArray &contentType);
};
