#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Which addresses the web tools may fetch. A model names the address, so without the user's
// consent it must never reach this machine or its network: only http and https addresses with a
// host, and only hosts all of whose addresses are public.
namespace NetworkAddressPolicy {

// The addresses this machine holds on its interfaces, read afresh on each call.
QList<QHostAddress> machineAddresses();

// Where the policy reads the machine's own addresses when it decides.
using MachineAddresses = std::function<QList<QHostAddress>()>;

// Any of `ours` (the addresses this machine holds: a server bound to every interface answers on
// each of them, public or not), loopback, link-local, private (IPv4 private ranges,
// carrier-grade NAT), the special IPv4 ranges, unique-local, multicast, unspecified, the
// local-use NAT64 block; any other IPv6 address that carries an IPv4 address (mapped,
// translated, compatible, NAT64, 6to4, Teredo) is judged also by the IPv4 address it carries,
// every one of them when it carries more than one.
bool isLocal(const QHostAddress &address, const QList<QHostAddress> &ours);

// Why `url` may not be fetched, none when it may. Resolves the host unless it is an address
// itself, and reads the machine's own addresses from `ours`; with `allowLocal` only the scheme
// and host are checked. Never throws.
QCoro::Task<std::optional<QString>> refusal(QUrl url, bool allowLocal,
                                            MachineAddresses ours = machineAddresses);

inline const QString schemeRefused =
    QStringLiteral("Error: Only http and https web addresses can be fetched");
inline const QString localRefused =
    QStringLiteral("Error: Addresses on this computer or its local network are not fetched");

} // namespace NetworkAddressPolicy
