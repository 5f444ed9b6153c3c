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

// The IPv4 address an IPv6 address carries in one of the forms that lead to it: mapped
// (::ffff:0:0/96), compatible (::/96, which holds :: and ::1 too), NAT64 (64:ff9b::/96) and 6to4
// (2002::/16). A connection to any of these may reach that IPv4 address, so it is judged by it.
std::optional<quint32> embeddedIPv4(const QHostAddress &address) {
    if (address.protocol() != QHostAddress::IPv6Protocol)
        return std::nullopt;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    const auto zero = [&bytes](int from, int to) {
        for (int i = from; i < to; ++i)
            if (bytes[i] != 0)
                return false;
        return true;
    };
    const auto ipv4At = [&bytes](int at) {
        return quint32(bytes[at]) << 24 | quint32(bytes[at + 1]) << 16 |
               quint32(bytes[at + 2]) << 8 | quint32(bytes[at + 3]);
    };
    const bool mapped = zero(0, 10) && bytes[10] == 0xff && bytes[11] == 0xff;
    const bool compatible = zero(0, 12);
    const bool nat64 =
        bytes[0] == 0x00 && bytes[1] == 0x64 && bytes[2] == 0xff && bytes[3] == 0x9b && zero(4, 12);
    if (mapped || compatible || nat64)
        return ipv4At(12);
    if (bytes[0] == 0x20 && bytes[1] == 0x02)
        return ipv4At(2);
    return std::nullopt;
}

} // namespace

namespace NetworkAddressPolicy {

bool isLocal(const QHostAddress &address) {
    if (const std::optional<quint32> ipv4 = embeddedIPv4(address))
        return isLocal(QHostAddress(*ipv4));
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
