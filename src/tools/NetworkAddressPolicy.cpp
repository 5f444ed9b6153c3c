#include "tools/NetworkAddressPolicy.h"

#include <QHostInfo>
#include <QNetworkInterface>

#include <algorithm>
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

// The IPv4 addresses an IPv6 address carries in one of the forms that lead to them: mapped
// (::ffff:0:0/96), translated (::ffff:0:0:0/96), compatible (::/96, which holds :: and ::1
// too), NAT64 (64:ff9b::/96), 6to4 (2002::/16) and Teredo (2001::/32, which carries its
// server's address and, inverted, its client's). A connection to any of these may reach such an
// IPv4 address, so it is judged by every one it may carry.
QList<quint32> embeddedIPv4(const QHostAddress &address) {
    if (address.protocol() != QHostAddress::IPv6Protocol)
        return {};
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
    const auto startsWith = [&bytes](std::initializer_list<quint8> prefix) {
        return std::equal(prefix.begin(), prefix.end(), bytes.c);
    };
    const bool mapped = zero(0, 10) && bytes[10] == 0xff && bytes[11] == 0xff;
    const bool translated = zero(0, 8) && bytes[8] == 0xff && bytes[9] == 0xff && zero(10, 12);
    const bool compatible = zero(0, 12);
    const bool nat64 = startsWith({0x00, 0x64, 0xff, 0x9b}) && zero(4, 12);
    if (mapped || translated || compatible || nat64)
        return {ipv4At(12)};
    if (startsWith({0x20, 0x02}))
        return {ipv4At(2)};
    if (startsWith({0x20, 0x01, 0x00, 0x00}))
        return {ipv4At(4), ~ipv4At(12)};
    return {};
}

// 0/8 "this network", 10/8, 100.64/10 shared, 127/8, 169.254/16, 172.16/12, 192.0.0/24
// protocol assignments, 192.168/16, 198.18/15 benchmarking, and 240/4 reserved (which holds the
// broadcast address): none of them is a public host.
bool isSpecialIPv4(quint32 address) {
    const auto in = [address](quint32 network, int prefix) {
        return (address >> (32 - prefix)) == (network >> (32 - prefix));
    };
    return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) ||
           in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0000000, 24) || in(0xC0A80000, 16) ||
           in(0xC6120000, 15) || in(0xF0000000, 4);
}

// The local-use NAT64 block 64:ff9b:1::/48 leaves the translator's prefix length and layout to
// whoever runs it, and a translator may ignore the bytes a layout leaves unused, so the address
// does not say which IPv4 address it reaches: it is a local network's, all of it.
bool isLocalUseNat64(const QHostAddress &address) {
    if (address.protocol() != QHostAddress::IPv6Protocol)
        return false;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    static constexpr quint8 prefix[] = {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01};
    return std::equal(std::begin(prefix), std::end(prefix), bytes.c);
}

} // namespace

namespace NetworkAddressPolicy {

QList<QHostAddress> machineAddresses() {
    return QNetworkInterface::allAddresses();
}

bool isLocal(const QHostAddress &address, const QList<QHostAddress> &ours) {
    // The address itself may be one of ours (a 6to4 or Teredo address of this machine carries an
    // IPv4 address that is not), whatever it carries.
    if (std::any_of(ours.cbegin(), ours.cend(), [&address](const QHostAddress &own) {
            return address.isEqual(own, QHostAddress::ConvertV4MappedToIPv4);
        }))
        return true;
    if (isLocalUseNat64(address))
        return true;
    const QList<quint32> carried = embeddedIPv4(address);
    if (!carried.isEmpty())
        return std::any_of(carried.cbegin(), carried.cend(),
                           [&ours](quint32 ipv4) { return isLocal(QHostAddress(ipv4), ours); });
    if (address.isNull() || address.isLoopback() || address.isLinkLocal() ||
        address.isSiteLocal() || address.isUniqueLocalUnicast() || address.isMulticast() ||
        address.isBroadcast() || address == QHostAddress::AnyIPv4 ||
        address == QHostAddress::AnyIPv6)
        return true;
    return address.protocol() == QHostAddress::IPv4Protocol &&
           isSpecialIPv4(address.toIPv4Address());
}

QCoro::Task<std::optional<QString>> refusal(QUrl url, bool allowLocal, MachineAddresses ours) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        co_return schemeRefused;
    if (allowLocal)
        co_return std::nullopt;
    const QString host = url.host();
    QList<QHostAddress> addresses;
    if (QHostAddress literal; literal.setAddress(host)) {
        addresses.append(literal);
    } else {
        const QHostInfo info = co_await HostLookup(host);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            co_return QStringLiteral("Error: ") + info.errorString();
        addresses = info.addresses();
    }
    // Read now, not once for the run: interfaces come and go, and so do their addresses.
    const QList<QHostAddress> machine = ours();
    for (const QHostAddress &address : addresses)
        if (isLocal(address, machine))
            co_return localRefused;
    co_return std::nullopt;
}

} // namespace NetworkAddressPolicy
