#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QString>
#include <QUrl>

#include <optional>

// Which addresses the web tools may fetch. A model names the address, so without the user's
// consent it must never reach this machine or its network: only http and https addresses with a
// host, and only hosts all of whose addresses are public.
namespace NetworkAddressPolicy {

// Loopback, link-local, private (IPv4 private ranges, carrier-grade NAT), unique-local,
// multicast, unspecified; an IPv6 address that carries an IPv4 address (mapped, compatible,
// NAT64, 6to4) is judged by the IPv4 address it carries.
bool isLocal(const QHostAddress &address);

// Why `url` may not be fetched, none when it may. Resolves the host unless it is an address
// itself; with `allowLocal` only the scheme and host are checked. Never throws.
QCoro::Task<std::optional<QString>> refusal(QUrl url, bool allowLocal);

inline const QString schemeRefused =
    QStringLiteral("Error: Only http and https web addresses can be fetched");
inline const QString localRefused =
    QStringLiteral("Error: Addresses on this computer or its local network are not fetched");

} // namespace NetworkAddressPolicy
