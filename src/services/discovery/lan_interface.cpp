/*
 * Lists the IPv4 addresses of interfaces that are up and recognises virtual adapters by name. The
 * listing does not apply the name test; that is left to its callers.
 */
#include "services/discovery/lan_interface.h"

#include <QNetworkInterface>
#include <QStringList>

bool isLinuxVirtualInterfaceName(const QString& name) {
    static const QStringList prefixes{
        QStringLiteral("docker"), QStringLiteral("br-"), QStringLiteral("veth"), QStringLiteral("virbr"),
        QStringLiteral("vboxnet"), QStringLiteral("tun"), QStringLiteral("tap"), QStringLiteral("wg"),
        QStringLiteral("tailscale"), QStringLiteral("zt"),
    };
    for (const QString& prefix : prefixes) {
        // A case-sensitive prefix match: "docker0" is taken as virtual, while "br0" is not,
        // because that entry includes the dash.
        if (name.startsWith(prefix)) return true;
    }
    return false;
}

QList<LanInterface> systemLanInterfaces() {
    QList<LanInterface> result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        if (!iface.flags().testFlag(QNetworkInterface::IsUp)) continue;
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
            // An interface with two IPv4 addresses yields two entries with the same name and
            // index.
            result.append(LanInterface{iface.name(), iface.index(), entry.ip(), entry.broadcast()});
        }
    }
    return result;
}
