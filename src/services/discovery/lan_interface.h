#pragma once

#include <functional>

#include <QHostAddress>
#include <QList>
#include <QString>

// One IPv4 address of a network interface, as discovery sees it: the interface name (to skip
// virtual adapters), the address and the subnet's real broadcast address (null when the
// interface has none, e.g. a point-to-point link).
struct LanInterface {
    QString name;
    int index = 0;
    QHostAddress address;
    QHostAddress broadcast;
};

using LanInterfaceLister = std::function<QList<LanInterface>()>;

// Linux's container bridges, virtual ethernet pairs, libvirt/VirtualBox networks and VPN tunnels
// (docker*, br-*, veth*, virbr*, vboxnet*, tun*, tap*, wg*, tailscale*, zt*): never the user's LAN.
bool isLinuxVirtualInterfaceName(const QString& name);

// Every IPv4 address of the interfaces that are up, in the system's order (loopback included;
// callers filter).
QList<LanInterface> systemLanInterfaces();
