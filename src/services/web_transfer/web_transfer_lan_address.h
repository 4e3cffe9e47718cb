#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

// One network interface as the session sees it: its name and its addresses as text.
struct WebTransferInterface {
    QString name;
    QStringList addresses;
};

// Choosing the LAN address that the session URL names.
namespace WebTransferLanAddress {

// Tunnels, virtual machines, containers, bridges, VPNs and cellular links are not the LAN.
bool isSkippedInterface(const QString& name);
// 10/8, 172.16/12 and 192.168/16; never loopback or link-local.
bool isPrivateLanIPv4(const QString& address);
// Lower is better: Wi-Fi first, then wired, then hotspot, then anything else; 192.168 addresses
// are preferred and 10/8 ones come last.
int lanAddressScore(const QString& interfaceName, const QString& address);
// The best-scored private address of an interface that is not skipped; the first collected wins
// among equal scores.
std::optional<QString> resolveLanIPv4(const QList<WebTransferInterface>& interfaces);

// The interfaces of this machine that are up, in the order the system lists them.
QList<WebTransferInterface> systemInterfaces();

} // namespace WebTransferLanAddress
