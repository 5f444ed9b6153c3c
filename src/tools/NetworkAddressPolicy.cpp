#include "tools/NetworkAddressPolicy.h"

#include <QHostInfo>

#include <coroutine>

namespace {

// Awaits QHostInfo::lookupHost without blocking: the answer arrives on this thread's loop.
class HostLookup final {
public:
    explicit HostLookup(QString name)
        : m_name(std::move(name)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        m_context.reset(new QObject);
        QHostInfo::lookupHost(m_name, m_context.get(), [this, handle](const QHostInfo &info) {
            m_info = info;
            handle.resume();
        });
    }
    QHostInfo await_resume() { return m_info; }

private:
    // Deleted later: the answer is delivered from inside a call on this object.
    struct DeleteLater {
        void operator()(QObject *object) const { object->deleteLater(); }
    };

    QString m_name;
    std::unique_ptr<QObject, DeleteLater> m_context;
    QHostInfo m_info;
};

} // namespace

namespace NetworkAddressPolicy {

bool isLocal(const QHostAddress &address) {
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    if (address.protocol() == QHostAddress::IPv6Protocol && mapped && ipv4 != 0)
        return isLocal(QHostAddress(ipv4));
    if (address.isNull() || address.isLoopback() || address.isLinkLocal() ||
        address.isSiteLocal() || address.isUniqueLocalUnicast() || address.isMulticast() ||
        address.isBroadcast() || address == QHostAddress::AnyIPv4 ||
        address == QHostAddress::AnyIPv6)
        return true;
    if (address.protocol() == QHostAddress::IPv4Protocol) {
        const quint32 a = address.toIPv4Address();
        const auto in = [a](quint32 network, int prefix) {
            return (a >> (32 - prefix)) == (network >> (32 - prefix));
        };
        // 0/8 "this network", 10/8, 100.64/10 shared, 127/8, 169.254/16, 172.16/12, 192.168/16.
        return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) ||
               in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0A80000, 16);
    }
    return false;
}

QCoro::Task<std::optional<QString>> refusal(QUrl url, bool allowLocal) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        co_return schemeRefused;
    if (allowLocal)
        co_return std::nullopt;
    const QString host = url.host();
    QHostAddress literal;
    if (literal.setAddress(host))
        co_return isLocal(literal) ? std::optional(localRefused) : std::nullopt;
    const QHostInfo info = co_await HostLookup(host);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        co_return QStringLiteral("Error: ") + info.errorString();
    for (const QHostAddress &address : info.addresses())
        if (isLocal(address))
            co_return localRefused;
    co_return std::nullopt;
}

} // namespace NetworkAddressPolicy
